#pragma once

#include "mailstore/dispatch/Variant.h"

#include <QString>

// Every member number, argument value and fixed name of the mail-store component's late-bound
// objects. The engine, the wrappers and the component take them from here and nowhere else.

// ProgIDs of the two objects the factory creates.
inline constexpr char PROGID_SESSION[] = "Redemption.RDOSession";
inline constexpr char PROGID_UTILS[] = "Redemption.MAPIUtils";

// Session.
inline constexpr DispId DISPID_SESSION_LOGGED_ON = 2;              // get BOOL
inline constexpr DispId DISPID_SESSION_LOGON = 4;                  // method: profile, 0, 0, 1, window, 0
inline constexpr DispId DISPID_SESSION_STORES = 6;                 // get: stores collection
inline constexpr DispId DISPID_SESSION_GET_STORE = 11;             // method: store id, flags -> store or null
inline constexpr DispId DISPID_SESSION_LOGOFF = 18;                // method
inline constexpr DispId DISPID_SESSION_PARENT_WINDOW = 0x6002002B; // put I4
inline constexpr DispId DISPID_SESSION_RUN_JOURNAL =
    0x61000020; // put text: the run id whose journal records every change

// Stores collection.
inline constexpr DispId DISPID_STORES_ITEM = 0;  // method: 1-based index
inline constexpr DispId DISPID_STORES_COUNT = 2; // get I4

// Store.
inline constexpr DispId DISPID_STORE_SAVE =
    6; // method -> the waiting changes that failed, ST_UNSAVED_CHANGE text
inline constexpr DispId DISPID_STORE_GET_FOLDER = 8;       // method: folder entry id, flags -> folder or null
inline constexpr DispId DISPID_STORE_ID = 9;               // get text
inline constexpr DispId DISPID_STORE_NAME = 10;            // get text
inline constexpr DispId DISPID_STORE_ROOT_FOLDER = 104;    // get folder
inline constexpr DispId DISPID_STORE_DEFAULT_FOLDER = 105; // method: folder kind -> folder or null
inline constexpr DispId DISPID_STORE_LOCK_FOR_CHANGES = 0x61000010; // method -> empty text, or the refusal

// Folder.
inline constexpr DispId DISPID_FOLDER_NAME = 0;                  // get text
inline constexpr DispId DISPID_FOLDER_SAVE = 6;                  // method, harmless
inline constexpr DispId DISPID_FOLDER_DEFAULT_ITEM_CLASS = 7;    // get text
inline constexpr DispId DISPID_FOLDER_ENTRY_ID = 9;              // get text
inline constexpr DispId DISPID_FOLDER_STORE_ID = 12;             // get text
inline constexpr DispId DISPID_FOLDER_ITEMS = 17;                // get items collection
inline constexpr DispId DISPID_FOLDER_FOLDERS = 18;              // get sub-folder collection
inline constexpr DispId DISPID_FOLDER_FULL_PATH = 0x60040001;    // get text
inline constexpr DispId DISPID_FOLDER_NAME_REFUSAL = 0x61000020; // method: sub-folder name -> empty or reason

// Folder collection.
inline constexpr DispId DISPID_FOLDERS_COUNT = 1; // get I4
inline constexpr DispId DISPID_FOLDERS_ADD = 4;   // method: name, folder class -> new folder
inline constexpr DispId DISPID_FOLDERS_FIRST = 5; // method -> folder or null
inline constexpr DispId DISPID_FOLDERS_NEXT = 7;  // method -> folder or null at the end

// Items collection.
inline constexpr DispId DISPID_ITEMS_COUNT = 1;         // get I4
inline constexpr DispId DISPID_ITEMS_ITEM = 9;          // method: 1-based index -> item
inline constexpr DispId DISPID_ITEMS_FIND = 0x6002000E; // method: EntryID query -> item or null
inline constexpr DispId DISPID_ITEMS_SORT = 0x60020011; // method: property name, descending
// Of our own: a thread-safe reader of the listed messages (CRdoItemSource), or null.
inline constexpr DispId DISPID_ITEMS_SOURCE = 0x61000030; // get

// Mail item.
inline constexpr DispId DISPID_MAIL_SUBJECT = 0;            // get text
inline constexpr DispId DISPID_MAIL_FIELDS = 3;             // get: property name -> text, date or empty
inline constexpr DispId DISPID_MAIL_COPY_TO = 5;            // method: folder object
inline constexpr DispId DISPID_MAIL_SAVE = 6;               // method
inline constexpr DispId DISPID_MAIL_BODY = 11;              // get text
inline constexpr DispId DISPID_MAIL_CREATION_TIME = 18;     // get DATE
inline constexpr DispId DISPID_MAIL_EXPIRY_TIME = 21;       // put DATE
inline constexpr DispId DISPID_MAIL_FLAG_STATUS = 23;       // put I4
inline constexpr DispId DISPID_MAIL_FLAG_TEXT = 24;         // put text
inline constexpr DispId DISPID_MAIL_MESSAGE_CLASS = 30;     // get text
inline constexpr DispId DISPID_MAIL_RECEIVED_TIME = 41;     // get DATE
inline constexpr DispId DISPID_MAIL_SENDER_EMAIL = 50;      // get text
inline constexpr DispId DISPID_MAIL_SENDER_NAME = 52;       // get text
inline constexpr DispId DISPID_MAIL_DELETE = 55;            // method: DELETE_* value
inline constexpr DispId DISPID_MAIL_SIZE = 62;              // get I4
inline constexpr DispId DISPID_MAIL_DISPLAY_TO = 64;        // get text
inline constexpr DispId DISPID_MAIL_UNREAD = 65;            // get BOOL
inline constexpr DispId DISPID_MAIL_ATTACHMENTS = 73;       // get attachments collection
inline constexpr DispId DISPID_MAIL_ENTRY_ID = 201;         // get text
inline constexpr DispId DISPID_MAIL_MARK_READ = 0x6003009A; // method: BOOL
// Members of our own, beyond the component's classic set.
inline constexpr DispId DISPID_MAIL_MOVE_TO = 0x61000001;        // method: folder object -> moved item
inline constexpr DispId DISPID_MAIL_CONTENT_DIGEST = 0x61000002; // get text: hash of the stored bytes
inline constexpr DispId DISPID_MAIL_CONTENT_LEAVES = 0x61000003; // get text: one line per MIME leaf
inline constexpr DispId DISPID_MAIL_ANSWERED = 0x61000004;       // get BOOL; put BOOL, at once
inline constexpr DispId DISPID_MAIL_FILE = 0x61000006;           // get text: the message's file, or empty
inline constexpr DispId DISPID_MAIL_BODY_DIGEST =
    0x61000007;                                             // get text (BOOL ignore format): hash of the body
inline constexpr DispId DISPID_MAIL_FOLDER_ID = 0x61000008; // get text: the entry id of its folder
inline constexpr DispId DISPID_MAIL_KEYWORDS =
    0x61000005; // get text; put text, at once: keywords, one a line

// Attachments collection.
inline constexpr DispId DISPID_ATTACHMENTS_ITEM = 0;   // method: 1-based index
inline constexpr DispId DISPID_ATTACHMENTS_COUNT = 80; // get I4

// Attachment.
inline constexpr DispId DISPID_ATTACHMENT_ATTACH_METHOD = 9; // get I4
inline constexpr DispId DISPID_ATTACHMENT_SAVE_AS_FILE = 11; // method: file path
inline constexpr DispId DISPID_ATTACHMENT_SIZE = 14;         // get I4
inline constexpr DispId DISPID_ATTACHMENT_FILE_NAME = 103;   // get text

// Argument values.
inline constexpr int OPEN_BEST_ACCESS = 0x10;           // open flags of a store or folder by id
inline constexpr int OPEN_BEST_ACCESS_DEFERRED = 0x210; // folder open flags of the cross-folder pass
inline constexpr int DEFAULT_FOLDER_DELETED_ITEMS = 3;  // DISPID_STORE_DEFAULT_FOLDER argument
inline constexpr int DELETE_PERMANENTLY = 0;            // DISPID_MAIL_DELETE arguments
inline constexpr int DELETE_TO_DELETED_ITEMS = 1;
inline constexpr int FLAG_STATUS_NONE = 0; // DISPID_MAIL_FLAG_STATUS values
inline constexpr int FLAG_STATUS_COMPLETE = 1;
inline constexpr int FLAG_STATUS_MARKED = 2;
inline constexpr int ATTACH_BY_VALUE = 1;               // DISPID_ATTACHMENT_ATTACH_METHOD value
inline constexpr char FOLDER_CLASS_NOTE[] = "IPF.Note"; // class of a mail folder
inline constexpr char MESSAGE_CLASS_NOTE[] = "IPM.Note";

// The fixed start of the DISPID_ITEMS_FIND query; the entry id follows with its apostrophes doubled,
// then one closing apostrophe.
inline constexpr char ENTRYID_QUERY_PREFIX[] = "Select * from Folder where \"EntryID\" = '";

// Property names of DISPID_MAIL_FIELDS and DISPID_ITEMS_SORT.
inline constexpr char PROPNAME_MESSAGE_ID[] = "urn:schemas:mailheader:message-id";
// The key of the stored message behind an item, where a store shows one message in several folders
// (labels): two items of one store with the same non-empty key are one message. Empty elsewhere.
inline constexpr char PROPNAME_STORED_MESSAGE[] = "http://schemas.quorvel.example/stored-message";
inline constexpr char PROPTAG_NAME_PREFIX[] = "http://schemas.quorvel.example/proptag/";
inline constexpr quint32 PROPTAG_SUBJECT = 0x0037001F;
inline constexpr quint32 PROPTAG_NORMALIZED_SUBJECT = 0x0E1D001F;
inline constexpr quint32 PROPTAG_TRANSPORT_HEADERS = 0x007D001F;

// The name of a property tag: PROPTAG_NAME_PREFIX, "0x", then eight upper-case hexadecimal digits.
inline QString PropTagName(quint32 tag)
{
    return QString::fromLatin1(PROPTAG_NAME_PREFIX) + QStringLiteral("0x") +
           QStringLiteral("%1").arg(tag, 8, 16, QLatin1Char('0')).toUpper();
}
