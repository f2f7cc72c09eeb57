/*
 * Turns a push button into a link by replacing its painting and connecting its click to OpenURL.
 * The enter and leave events switch m_hover, which selects the text colour and the underline at
 * the next paint.
 */
#include "ui/controls/CXTHyperLink.h"

#include "base/CUiService.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace
{
constexpr int kMargin = 4;
}

CXTHyperLink::CXTHyperLink(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    // Buttons in a dialog are auto-default otherwise, and a focused link would take the Enter
    // key's default role from a button such as OK.
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
    connect(this, &QPushButton::clicked, this, &CXTHyperLink::OpenURL);
}

void CXTHyperLink::SetURL(const QString& url)
{
    m_url = url;
    setToolTip(url);
}

void CXTHyperLink::SetFaceColor(const QColor& colour)
{
    m_face = colour;
    update();
}

void CXTHyperLink::SetColors(const QColor& normal, const QColor& hovered)
{
    m_normal = normal;
    m_hovered = hovered;
    update();
}

QColor CXTHyperLink::CurrentTextColor() const
{
    // A default-constructed QColor is invalid, so each state falls back separately when its colour
    // was not set.
    const QColor chosen = m_hover ? m_hovered : m_normal;
    // Without a colour of its own the link takes the palette's link colour.
    return chosen.isValid() ? chosen : palette().color(QPalette::Link);
}

QSize CXTHyperLink::sizeHint() const
{
    // Measures the text unwrapped and without its mnemonic mark; 100 by 16 pixels gives a hint of
    // 108 by 24.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return QSize(text.width() + 2 * kMargin, text.height() + 2 * kMargin);
}

QSize CXTHyperLink::minimumSizeHint() const
{
    // Room for about four characters on one line, so a layout may make the link narrower than its
    // text, which then wraps.
    return QSize(2 * kMargin + fontMetrics().averageCharWidth() * 4, fontMetrics().height() + 2 * kMargin);
}

void CXTHyperLink::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_face.isValid())
        p.fillRect(rect(), m_face);
    QFont font = this->font();
    font.setUnderline(m_hover);
    p.setFont(font);
    p.setPen(isEnabled() ? CurrentTextColor() : palette().color(QPalette::Disabled, QPalette::Text));
    QString shown = text();
    // drawText without a mnemonic flag would print the "&" itself.
    shown.remove(QLatin1Char('&'));
    p.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap,
               shown);
    if (hasFocus())
    {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // One pixel in from the edge, the frame stays inside the 4-pixel text margin.
        focus.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void CXTHyperLink::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    // update() only schedules the paint, which reads m_hover later.
    update();
    QPushButton::enterEvent(event);
}

void CXTHyperLink::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QPushButton::leaveEvent(event);
}

void CXTHyperLink::OpenURL()
{
    // A failure of the system to open the address is not reported.
    if (!m_url.isEmpty())
        CUiService::Instance().OpenWithSystem(m_url);
}
