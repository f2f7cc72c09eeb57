/*
 * Shows the run preferences and the state of the fingerprint cache. The constructor copies the
 * stored values into the widgets, and accept writes them back together when OK is pressed, so
 * edits before that exist only in the widgets. The cache part works apart from this: OnClearCache
 * acts at once, and ShowCacheSize then measures the folder again.
 */
#include "ui/main/CDlgPreferences.h"

#include "base/CPreferences.h"
#include "base/CUiService.h"
#include "engine/CFingerprintCache.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// The widgets start without a parent; adding them to the layouts of the group boxes and the dialog
// gives them one, and with it an owner that deletes them.
CDlgPreferences::CDlgPreferences(QWidget* parent)
    : QDialog(parent),
      m_contentGuard(new QCheckBox(QStringLiteral("Delete or move a duplicate only when its whole content "
                                                  "equals the copy kept"))),
      m_mergeFlags(new QCheckBox(QStringLiteral("Give the copy kept the read, replied and flagged state of "
                                                "the copies removed"))),
      m_quarantineDays(new QSpinBox), m_cacheSize(new QLabel),
      m_clearCache(new QPushButton(QStringLiteral("&Empty the cache")))
{
    setObjectName(QStringLiteral("preferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    m_contentGuard->setObjectName(QStringLiteral("contentGuard"));
    m_mergeFlags->setObjectName(QStringLiteral("mergeFlags"));
    m_quarantineDays->setObjectName(QStringLiteral("quarantineDays"));
    m_cacheSize->setObjectName(QStringLiteral("cacheSize"));
    m_clearCache->setObjectName(QStringLiteral("clearCache"));
    // The range must be set before the value. A spin box starts with 0 to 99, so a stored 365 set
    // first would be cut to 99. A stored value outside 1 to 3650 is moved to the nearer limit, and
    // OK then saves that limit.
    m_quarantineDays->setRange(1, 3650);
    m_quarantineDays->setSuffix(QStringLiteral(" days"));

    m_contentGuard->setChecked(CPreferences::ContentGuard());
    m_mergeFlags->setChecked(CPreferences::MergeFlags());
    m_quarantineDays->setValue(CPreferences::QuarantineDays());

    auto* runs = new QGroupBox(QStringLiteral("Runs"));
    auto* runForm = new QFormLayout(runs);
    runForm->addRow(m_contentGuard);
    runForm->addRow(m_mergeFlags);
    runForm->addRow(QStringLiteral("Keep the mails a run deleted, for undo:"), m_quarantineDays);

    auto* cache = new QGroupBox(QStringLiteral("Fingerprint cache"));
    auto* cacheForm = new QFormLayout(cache);
    auto* where = new QLabel(QDir::toNativeSeparators(CFingerprintCache::DefaultFolder() + QLatin1Char('/') +
                                                      CFingerprintCache::FileName()));
    where->setObjectName(QStringLiteral("cacheFile"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cacheForm->addRow(QStringLiteral("File:"), where);
    cacheForm->addRow(QStringLiteral("Size:"), m_cacheSize);
    cacheForm->addRow(m_clearCache);
    ShowCacheSize();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgPreferences::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_clearCache, &QPushButton::clicked, this, &CDlgPreferences::OnClearCache);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(runs);
    layout->addWidget(cache);
    layout->addWidget(buttons);
}

void CDlgPreferences::accept()
{
    // The day count stands between the two flags, unlike the order on screen; bool and int convert
    // silently, so a mix-up would still compile. When saving fails, QDialog::accept is not reached
    // and the window stays open with the user's input.
    if (!CPreferences::Save(m_contentGuard->isChecked(), m_quarantineDays->value(),
                            m_mergeFlags->isChecked()))
    {
        CUiService::Instance().MessageBox(QStringLiteral("The preferences could not be saved in %1.")
                                              .arg(QDir::toNativeSeparators(CPreferences::FileName())),
                                          CUiService::BUTTONS_OK, CUiService::ICON_ERROR);
        return;
    }
    QDialog::accept();
}

void CDlgPreferences::ShowCacheSize()
{
    // The size is formatted for the user's locale in binary units: 1536 bytes reads "1.50 KiB" in
    // English.
    m_cacheSize->setText(
        QLocale().formattedDataSize(CFingerprintCache::SizeOnDisk(CFingerprintCache::DefaultFolder())));
}

void CDlgPreferences::OnClearCache()
{
    QString reason;
    // Uses the same default folder as the path and size shown, so what is emptied is what the user
    // sees. On failure the displayed size is left alone.
    if (!CFingerprintCache(CFingerprintCache::DefaultFolder()).Clear(&reason))
    {
        CUiService::Instance().MessageBox(
            QStringLiteral("The fingerprint cache could not be emptied: %1.").arg(reason),
            CUiService::BUTTONS_OK, CUiService::ICON_ERROR);
        return;
    }
    ShowCacheSize();
}
