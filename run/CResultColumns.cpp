/*
 * Describes every result column in one constant table of function pointers, which turn a result
 * row into cell text, sort value, comparison, JSON value, group caption and image. Callers check a
 * column number with IsColumn, fetch its entry with At and call through the entry's pointers,
 * testing Date and ImageIndex for null first. Columns that show one text or date field share
 * templates, while the others bring small functions of their own. Nothing here changes at run
 * time.
 */
#include "run/CResultColumns.h"

#include "run/CResultGridModel.h"

#include <QLocale>

namespace
{
// Needs only operator<, and calls two values equal when neither is less. Unlike a subtraction it
// cannot overflow, and it also orders bool, where false comes before true.
template <typename T> int CompareValues(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Ignores case, so "Inbox" and "inbox" compare as 0, while the sort value of the same column keeps
// the case as stored.
int CompareTexts(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

int CompareDates(const COleDateTime& a, const COleDateTime& b)
{
    // A missing date sorts before every date.
    if (a.IsValid() != b.IsValid())
        return a.IsValid() ? 1 : -1;
    // Both dates are valid or both are missing at this point. Two missing dates must count as
    // equal, whatever value they hold, or a sort would get contradictory answers.
    if (!a.IsValid())
        return 0;
    return CompareValues(a, b);
}

// The sort value, the group caption and the cell image of the attachment column all come from
// here, so they cannot disagree.
int AttachmentImage(const ST_RESULT_ROW& row)
{
    return row.HasAttachments ? CResultGridModel::IMAGE_PAPER_CLIP : CResultGridModel::IMAGE_NONE;
}

// The two-argument arg() fills both places in one pass, so a value that itself contains a marker
// survives: "Subject" and "Save %2 now" give "Subject: Save %2 now". Two chained arg() calls could
// replace the marker inside the first text.
QString Captioned(const QString& caption, const QString& value)
{
    return QStringLiteral("%1: %2").arg(caption, value);
}

// The cell forms of a column that shows one text field of the row.
template <QString ST_RESULT_ROW::*Field> QString FieldText(const ST_RESULT_ROW& row)
{
    // The field is a template argument, not a captured value, so each use is a plain function
    // whose address fits the table's function pointers.
    return row.*Field;
}

template <QString ST_RESULT_ROW::*Field> QVariant FieldSortValue(const ST_RESULT_ROW& row)
{
    return row.*Field;
}

template <QString ST_RESULT_ROW::*Field> int FieldCompare(const ST_RESULT_ROW& a, const ST_RESULT_ROW& b)
{
    return CompareTexts(a.*Field, b.*Field);
}

// An empty field is exported as an empty string, not as JSON null.
template <QString ST_RESULT_ROW::*Field> QJsonValue FieldJson(const ST_RESULT_ROW& row)
{
    return row.*Field;
}

template <QString ST_RESULT_ROW::*Field>
QString FieldGroupCaption(const ST_RESULT_ROW& row, const QString& caption)
{
    return Captioned(caption, row.*Field);
}

// The cell forms of a column that shows one date of the row.
template <COleDateTime ST_RESULT_ROW::*Field> QString DateText(const ST_RESULT_ROW& row)
{
    return CResultGridModel::FormatDateTime(row.*Field);
}

template <COleDateTime ST_RESULT_ROW::*Field> QVariant DateSortValue(const ST_RESULT_ROW& row)
{
    return CResultGridModel::DateSortValue(row.*Field);
}

template <COleDateTime ST_RESULT_ROW::*Field> int DateCompare(const ST_RESULT_ROW& a, const ST_RESULT_ROW& b)
{
    return CompareDates(a.*Field, b.*Field);
}

// The export carries the same formatted text as the cell, so a change to FormatDateTime changes
// the JSON output as well.
template <COleDateTime ST_RESULT_ROW::*Field> QJsonValue DateJson(const ST_RESULT_ROW& row)
{
    return CResultGridModel::FormatDateTime(row.*Field);
}

// The day is written in the short format of the default locale, so the caption may look different
// from the date in the cell and may vary between users.
template <COleDateTime ST_RESULT_ROW::*Field>
QString DateGroupCaption(const ST_RESULT_ROW& row, const QString& caption)
{
    // All rows of one calendar day form one group.
    return Captioned(caption,
                     QLocale().toString(CResultGridModel::CalendarDay(row.*Field), QLocale::ShortFormat));
}

// The copy a duplicate duplicates: its folder and when it was received ("Personal\Inbox\ 2024-03-01 09:05").
QString KeptCopyText(const ST_RESULT_ROW& row)
{
    const QString received = CResultGridModel::FormatDateTime(row.KeptCopy.Received);
    // Without a received text the folder stands alone, with no trailing space. The "Duplicate of"
    // column also sorts, compares, groups and exports by this text, so a change of its form
    // affects all of them; as the folder comes first, it weighs before the date.
    return received.isEmpty() ? row.KeptCopy.Folder : row.KeptCopy.Folder + QLatin1Char(' ') + received;
}

// The position of an entry must equal its Id, because At uses the column number as the array
// index. Entries are filled by position in the member order of ST_RESULT_COLUMN. A column added to
// the enum but not here would leave a zeroed entry at the end, with null function pointers.
const ST_RESULT_COLUMN kColumns[CResultGridModel::COLUMN_COUNT] = {
    // The location groups under its own text, without the caption.
    {CResultGridModel::COL_STORE_NAME, "Store Name", 0, 0, false, nullptr,
     FieldText<&ST_RESULT_ROW::Location>, FieldSortValue<&ST_RESULT_ROW::Location>,
     FieldCompare<&ST_RESULT_ROW::Location>, FieldJson<&ST_RESULT_ROW::Location>,
     [](const ST_RESULT_ROW& row, const QString&) { return row.Location; }, nullptr},
    {CResultGridModel::COL_ICON, "Icon", 20, 0, false, nullptr,
     // The icon cell has no text; its image says whether the item was read.
     [](const ST_RESULT_ROW&) { return QString(); },
     [](const ST_RESULT_ROW& row) { return QVariant(row.IconIndex); },
     [](const ST_RESULT_ROW& a, const ST_RESULT_ROW& b) { return CompareValues(a.IconIndex, b.IconIndex); },
     [](const ST_RESULT_ROW& row) { return QJsonValue(row.IconIndex); },
     [](const ST_RESULT_ROW& row, const QString& caption)
     {
         // An icon index other than the two envelopes is shown as its number, so rows with
         // different icons still get different captions.
         return Captioned(caption, row.IconIndex == CResultGridModel::IMAGE_CLOSED_ENVELOPE
                                       ? QStringLiteral("Unread")
                                   : row.IconIndex == CResultGridModel::IMAGE_OPEN_ENVELOPE
                                       ? QStringLiteral("Read")
                                       : QString::number(row.IconIndex));
     },
     [](const ST_RESULT_ROW& row) { return row.IconIndex; }},
    {CResultGridModel::COL_ATTACHMENT, "Attachment", 20, 2, false, nullptr,
     [](const ST_RESULT_ROW&) { return QString(); },
     [](const ST_RESULT_ROW& row) { return QVariant(AttachmentImage(row)); },
     [](const ST_RESULT_ROW& a, const ST_RESULT_ROW& b)
     { return CompareValues(a.HasAttachments, b.HasAttachments); },
     [](const ST_RESULT_ROW& row) { return QJsonValue(row.HasAttachments); },
     [](const ST_RESULT_ROW& row, const QString& caption)
     {
         // Decided by the image and not by the flag, so the caption matches what the cell shows;
         // the JSON value of this column is the flag itself.
         return Captioned(caption, AttachmentImage(row) != CResultGridModel::IMAGE_NONE
                                       ? QStringLiteral("Has attached files")
                                       : QStringLiteral("No attachment"));
     },
     AttachmentImage},
    {CResultGridModel::COL_FROM, "From", 150, -1, false, nullptr, FieldText<&ST_RESULT_ROW::Sender>,
     FieldSortValue<&ST_RESULT_ROW::Sender>, FieldCompare<&ST_RESULT_ROW::Sender>,
     FieldJson<&ST_RESULT_ROW::Sender>, FieldGroupCaption<&ST_RESULT_ROW::Sender>, nullptr},
    {CResultGridModel::COL_SUBJECT, "Subject", 150, -1, false, nullptr, FieldText<&ST_RESULT_ROW::Subject>,
     FieldSortValue<&ST_RESULT_ROW::Subject>, FieldCompare<&ST_RESULT_ROW::Subject>,
     FieldJson<&ST_RESULT_ROW::Subject>, FieldGroupCaption<&ST_RESULT_ROW::Subject>, nullptr},
    {CResultGridModel::COL_TO, "To", 140, -1, false, nullptr, FieldText<&ST_RESULT_ROW::Recipients>,
     FieldSortValue<&ST_RESULT_ROW::Recipients>, FieldCompare<&ST_RESULT_ROW::Recipients>,
     FieldJson<&ST_RESULT_ROW::Recipients>, FieldGroupCaption<&ST_RESULT_ROW::Recipients>, nullptr},
    {CResultGridModel::COL_CREATED, "Created", 130, -1, false, &ST_RESULT_ROW::Created,
     DateText<&ST_RESULT_ROW::Created>, DateSortValue<&ST_RESULT_ROW::Created>,
     DateCompare<&ST_RESULT_ROW::Created>, DateJson<&ST_RESULT_ROW::Created>,
     DateGroupCaption<&ST_RESULT_ROW::Created>, nullptr},
    {CResultGridModel::COL_RECEIVED, "Received", 130, -1, false, &ST_RESULT_ROW::Received,
     DateText<&ST_RESULT_ROW::Received>, DateSortValue<&ST_RESULT_ROW::Received>,
     DateCompare<&ST_RESULT_ROW::Received>, DateJson<&ST_RESULT_ROW::Received>,
     DateGroupCaption<&ST_RESULT_ROW::Received>, nullptr},
    {CResultGridModel::COL_SIZE, "Size", 80, -1, true, nullptr,
     [](const ST_RESULT_ROW& row) { return QString::number(row.Size); },
     [](const ST_RESULT_ROW& row) { return QVariant(row.Size); },
     [](const ST_RESULT_ROW& a, const ST_RESULT_ROW& b) { return CompareValues(a.Size, b.Size); },
     [](const ST_RESULT_ROW& row) { return QJsonValue(row.Size); },
     [](const ST_RESULT_ROW& row, const QString& caption)
     { return Captioned(caption, QString::number(row.Size)); },
     nullptr},
    {CResultGridModel::COL_DUPLICATE_OF, "Duplicate of", 220, -1, false, nullptr, KeptCopyText,
     [](const ST_RESULT_ROW& row) { return QVariant(KeptCopyText(row)); },
     [](const ST_RESULT_ROW& a, const ST_RESULT_ROW& b)
     { return CompareTexts(KeptCopyText(a), KeptCopyText(b)); },
     [](const ST_RESULT_ROW& row) { return QJsonValue(KeptCopyText(row)); },
     [](const ST_RESULT_ROW& row, const QString& caption) { return Captioned(caption, KeptCopyText(row)); },
     nullptr},
};
} // namespace

// Accepts 0 up to COLUMN_COUNT - 1; COLUMN_COUNT itself and negative numbers such as -1 are
// refused.
bool CResultColumns::IsColumn(int column)
{
    return column >= 0 && column < CResultGridModel::COLUMN_COUNT;
}

const ST_RESULT_COLUMN& CResultColumns::At(int column)
{
    // The range is tested first, so the table is not read with a bad index; the second half
    // catches an entry out of order. Q_ASSERT does nothing in release builds, so the caller must
    // make sure of the range.
    Q_ASSERT(IsColumn(column) && kColumns[column].Id == column);
    return kColumns[column];
}

// Unlike At, this takes any number and gives a null string for one that is no column. Captions are
// read as Latin-1, so a caption in the table must keep to those characters.
QString CResultColumns::Caption(int column)
{
    return IsColumn(column) ? QString::fromLatin1(kColumns[column].Caption) : QString();
}
