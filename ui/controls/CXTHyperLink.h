#pragma once

#include <QColor>
#include <QPushButton>

// A button drawn as a link: its text wraps over several lines when the button is tall enough, and a
// click opens its address with the system. Space and Enter work as on any button.
class CXTHyperLink : public QPushButton
{
    Q_OBJECT

public:
    explicit CXTHyperLink(const QString& text = QString(), QWidget* parent = nullptr);

    // The address a click opens (a web address or a mailto: link); none opens nothing.
    void SetURL(const QString& url);
    QString URL() const { return m_url; }

    // The colour behind the text.
    void SetFaceColor(const QColor& colour);
    QColor FaceColor() const { return m_face; }

    // The text colours of the normal and the hovered state.
    void SetColors(const QColor& normal, const QColor& hovered);

    // The colour the text is drawn in now.
    QColor CurrentTextColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void OpenURL();

    QString m_url;
    QColor m_face;
    QColor m_normal;
    QColor m_hovered;
    bool m_hover = false;
};
