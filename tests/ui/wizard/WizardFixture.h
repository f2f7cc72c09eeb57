#pragma once

// What the wizard's tests share: a UI service that answers from a script and records every message,
// real Maildir stores named by a profile in a temporary folder, and helpers that drive the wizard
// through its real widgets.

#include "base/CUiService.h"
#include "tasks/CTaskInfo.h"
#include "tasks/CTaskLibrary.h"
#include "ui/wizard/COstrelPropSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

namespace WizardFixture
{
// Records every message; OK boxes answer OK, questions take the next scripted answer, else No.
class CScriptedUiService : public CUiService
{
public:
    QStringList Messages;
    QList<EAnswer> Answers;
    QStringList Opened;

    CScriptedUiService() { CUiService::SetInstance(this); }
    ~CScriptedUiService() override { CUiService::SetInstance(nullptr); }

    EAnswer MessageBox(const QString& text, EButtons buttons, EIcon) override
    {
        Messages.append(text);
        if (buttons == BUTTONS_OK)
            return ANSWER_OK;
        if (!Answers.isEmpty())
            return Answers.takeFirst();
        return buttons == BUTTONS_YES_NO ? ANSWER_NO : ANSWER_CANCEL;
    }
    QString ChooseFolder(const QString&) override { return {}; }
    QString ChooseOpenFile(const QString&, const QString&) override { return {}; }
    bool OpenWithSystem(const QString& pathOrUrl) override
    {
        Opened.append(pathOrUrl);
        return true;
    }

    // The messages shown since the last call.
    QStringList Take()
    {
        QStringList taken = Messages;
        Messages.clear();
        return taken;
    }
};

// Makes dir a maildir (cur, new, tmp).
inline void MakeMaildir(const QString& dir)
{
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
}

// A Maildir++ store at root with the inbox and the folders given as "Work/Projects".
inline void MakeStore(const QString& root, const QStringList& folders)
{
    MakeMaildir(root);
    for (const QString& folder : folders)
        MakeMaildir(root + QStringLiteral("/.") +
                    QString(folder).replace(QLatin1Char('/'), QLatin1Char('.')));
}

// Writes a mail file into a folder directory of a store.
inline void PutMail(const QString& folderDir, const QByteArray& unique, const QByteArray& subject)
{
    QFile file(folderDir + QStringLiteral("/cur/") + QString::fromLatin1(unique) + QStringLiteral(":2,S"));
    const QByteArray data = "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\n"
                            "Date: Mon, 04 Mar 2024 10:20:30 +0000\nSubject: " +
                            subject + "\n\nThe same text.\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write a mail");
}

// Writes a profile of maildir++ stores (name, path) into dir and makes it the profile in effect.
inline void UseProfile(const QString& dir, const QList<QPair<QString, QString>>& stores)
{
    QByteArray text;
    int n = 0;
    for (const auto& [name, path] : stores)
        text += "[store" + QByteArray::number(++n) + "]\nname=" + name.toUtf8() +
                "\ntype=maildir\npath=" + path.toUtf8() + "\nlayout=maildir++\n";
    const QString file = dir + QStringLiteral("/profile.ini");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        qFatal("cannot write the profile");
    out.close();
    qputenv("QUORVEL_PROFILE", QFile::encodeName(file));
}

// Finds the one child widget of that name; stops the test when there is none or more than one.
template <typename T> T* Find(const QWidget& wizard, const char* name)
{
    const QList<T*> widgets = wizard.findChildren<T*>(QLatin1String(name));
    if (widgets.size() != 1)
        qFatal("%d widgets named %s", int(widgets.size()), name);
    return widgets.first();
}

// Clicks a button; a check box or radio button on its indicator, as its label may end before the
// middle of the widget.
inline void Click(QAbstractButton* button)
{
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

inline void Next(QWizard& wizard)
{
    Click(wizard.button(QWizard::NextButton));
}

inline void Back(QWizard& wizard)
{
    Click(wizard.button(QWizard::BackButton));
}

// Types a date into a picker as a user would: the year selected, then the digits, each section
// moving on to the next when it is full.
inline void TypeDate(QDateEdit* picker, const QDate& date)
{
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Home);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(picker, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClicks(picker, date.toString(QStringLiteral("yyyyMMdd")));
    QCOMPARE(picker->date(), date);
}

// Replaces the text of an edit as a user would: select all, then type.
inline void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// The tree item at a path of names ("Personal/Work/Projects").
inline QTreeWidgetItem* TreeItem(QTreeWidget* tree, const QString& path)
{
    QTreeWidgetItem* item = nullptr;
    for (const QString& name : path.split(QLatin1Char('/')))
    {
        QTreeWidgetItem* found = nullptr;
        const int count = item ? item->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i)
        {
            QTreeWidgetItem* child = item ? item->child(i) : tree->topLevelItem(i);
            if (child->text(0) == name)
                found = child;
        }
        if (!found)
            qFatal("no tree item %s", qPrintable(path));
        item = found;
    }
    return item;
}

// Clicks the check box of a tree item with the mouse.
inline void ClickCheckBox(QTreeWidget* tree, QTreeWidgetItem* item)
{
    tree->scrollToItem(item);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration;
    option.decorationSize = tree->iconSize();
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
}

// Clicks an item's text, away from its check box.
inline void ClickText(QTreeWidget* tree, QTreeWidgetItem* item)
{
    const QRect rect = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 60, rect.center().y()));
}

// The texts of the selected list, top to bottom.
inline QStringList Rows(QTableWidget* table, int column = 0)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append(table->item(row, column)->text());
    return rows;
}

// Clicks a row of a table (with modifiers to extend the selection).
inline void ClickRow(QTableWidget* table, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QRect rect = table->visualItemRect(table->item(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// Calls handle on the modal dialog of type T as soon as it is open; handle must end it.
template <typename T> void WhenModal(const std::function<void(T*)>& handle)
{
    QTimer* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, handle]
                     {
                         if (T* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
                         {
                             timer->stop();
                             timer->deleteLater();
                             handle(dialog);
                         }
                     });
    timer->start();
}

// Shows the wizard, names the task "Weekly clean" and goes on with every page as it stands up to the
// page wanted, waiting for the folder tree on the way.
inline void AdvanceTo(COstrelPropSheet& wizard, int page)
{
    if (!wizard.isVisible())
    {
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    }
    Type(Find<QLineEdit>(wizard, "taskName"), QStringLiteral("Weekly clean"));
    Type(Find<QLineEdit>(wizard, "taskDescription"), QStringLiteral("Remove duplicate mails"));
    while (wizard.currentId() < page)
    {
        const int before = wizard.currentId();
        Next(wizard);
        QCOMPARE(wizard.currentId(), before + 1);
        if (wizard.currentId() == COstrelPropSheet::PAGE_FOLDERS)
        {
            QTreeWidget* tree = Find<QTreeWidget>(wizard, "folderTree");
            QTRY_VERIFY(tree->topLevelItemCount() > 0 && !QApplication::activeModalWidget());
        }
    }
}

// A temporary home for the task library and the mail stores of one test.
class CScratch
{
public:
    QTemporaryDir Dir;
    CTaskInfo Task;

    CScratch()
    {
        Task.ProgramFolder = Dir.path() + QLatin1Char('/');
        CTaskLibrary(Task.ProgramFolder).EnsureLibraryFolder();
    }

    QString Path(const QString& name) const { return Dir.filePath(name); }
};
} // namespace WizardFixture
