#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The Preferences window: the content guard, the flags a removed copy leaves on the kept copy, how
// long a run's deleted mails are kept for undo, and the fingerprint cache (where it is, its size, a
// button that empties it). OK writes the preferences file; Cancel changes nothing but the cache,
// which is emptied at once when asked.
class CDlgPreferences : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgPreferences(QWidget* parent = nullptr);

    void accept() override;

private:
    void ShowCacheSize();
    void OnClearCache();

    QCheckBox* m_contentGuard = nullptr;
    QCheckBox* m_mergeFlags = nullptr;
    QSpinBox* m_quarantineDays = nullptr;
    QLabel* m_cacheSize = nullptr;
    QPushButton* m_clearCache = nullptr;
};
