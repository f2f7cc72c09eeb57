// quorvel-bench-mailstore N [DIR]: builds a Maildir of N generated messages of about 10 KB and reads
// every item through the mail-store component as the engine does, beside the time one GMime parse
// of every file takes (the parse floor). Prints messages per second for both, their ratio, the peak
// memory and the memory per item held (the growth of the peak over the component's passes, per
// item). Without DIR the Maildir lives in a temporary folder that is removed at the end; with DIR it
// is built there (or reused when DIR already holds messages).

#include "engine/COstrelOutlookFile.h"
#include "engine/IRunReporter.h"
#include "mailstore/dispatch/CRdoFolderRef.h"
#include "mailstore/dispatch/CRdoFoldersRef.h"
#include "mailstore/dispatch/CRdoItemsRef.h"
#include "mailstore/dispatch/CRdoMailRef.h"
#include "mailstore/dispatch/CRdoSessionRef.h"
#include "mailstore/dispatch/DispIds.h"
#include "mailstore/dispatch/DispatchError.h"

#include <gmime/gmime.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Five of the fifty words hold non-ASCII letters, so about one word in ten brings UTF-8 bytes into
// subjects, sender names and bodies.
const char* const kWords[] = {
    "meeting",  "budget",   "report",   "quarterly", "review",   "project", "deadline", "invoice", "schedule",
    "proposal", "update",   "team",     "customer",  "release",  "plan",    "draft",    "agenda",  "notes",
    "summary",  "feedback", "contract", "travel",    "expenses", "launch",  "server",   "backup",  "network",
    "holiday",  "office",   "lunch",    "training",  "workshop", "design",  "testing",  "results", "question",
    "approval", "request",  "order",    "delivery",  "payment",  "account", "support",  "ticket",  "issue",
    "Grüße",    "Änderung", "café",     "naïve",     "smörgås"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// On Linux ru_maxrss is in KiB and is a high-water mark: it does not fall when memory is freed.
qint64 PeakRssKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system time of the process so far, in nanoseconds: the machine may be shared, so the
// passes are compared by the processor time they took as well as by the clock.
qint64 CpuNs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& tv)
    { return qint64(tv.tv_sec) * 1000000000 + qint64(tv.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Resident memory at this moment, which unlike the peak can fall again. The second field of statm
// counts resident pages, so 2500 pages of 4096 bytes give 10000 KiB. An unreadable file gives 0.
qint64 CurrentRssKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Each draw moves the shared generator on, so an extra draw anywhere alters the messages generated
// after it.
QByteArray Words(std::mt19937& rng, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
    {
        if (i)
            text += ' ';
        text += kWords[rng() % kWordCount];
    }
    return text;
}

// One byte of 0x80 or above turns the whole subject into a single RFC 2047 encoded word in Base64;
// a pure ASCII subject passes through as it is. "café" becomes =?UTF-8?B?Y2Fmw6k=?=.
QByteArray EncodeSubject(const QByteArray& subject)
{
    for (char c : subject)
    {
        if (uchar(c) >= 0x80)
            return "=?UTF-8?B?" + subject.toBase64() + "?=";
    }
    return subject;
}

// Adds whole lines of 9 to 12 words until the size is reached, so the body ends with a newline and
// may run past bytes by part of a line.
QByteArray BodyText(std::mt19937& rng, int bytes)
{
    QByteArray body;
    while (body.size() < bytes)
        body += Words(rng, 9 + int(rng() % 4)) + ".\n";
    return body;
}

QByteArray MailDate(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::RFC2822Date).toLatin1();
}

// One generated message: a plain one, one with an attachment (every 8th), or an HTML-only one
// (every 17th), about 10 KB each.
QByteArray Generate(std::mt19937& rng, int index, qint64 when)
{
    QByteArray subject = Words(rng, 2 + int(rng() % 4));
    if (rng() % 4 == 0)
        subject = "Re: " + subject;
    const QByteArray sender = kWords[rng() % kWordCount];
    QByteArray head = "Return-Path: <" + QByteArray::number(index % 97) +
                      "@example.org>\n"
                      "Received: from mx.example.org by mail.example.org; " +
                      MailDate(when) +
                      "\n"
                      "From: \"" +
                      sender + " Sender\" <sender" + QByteArray::number(index % 211) +
                      "@example.org>\n"
                      "To: \"Bob Receiver\" <bob@example.org>, carol@example.org\n"
                      "Subject: " +
                      EncodeSubject(subject) +
                      "\n"
                      "Date: " +
                      MailDate(when - 60) +
                      "\n"
                      "Message-ID: <" +
                      QByteArray::number(index) +
                      ".bench@example.org>\n"
                      "MIME-Version: 1.0\n";
    // Tested first, so an index divisible by both 8 and 17, such as 0 or 136, gets the attachment
    // and not the HTML body. The 3000 random bytes grow to 4000 Base64 characters, which with a
    // text of 5800 bytes comes to nearly 10 KB.
    if (index % 8 == 0)
    {
        QByteArray attachment(3000, Qt::Uninitialized);
        for (char& c : attachment)
            c = char(rng());
        return head +
               "Content-Type: multipart/mixed; boundary=\"=-bench\"\n\n"
               "--=-bench\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
               BodyText(rng, 5800) +
               "--=-bench\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
               "Content-Disposition: attachment; filename=\"data.bin\"\nContent-Transfer-Encoding: "
               "base64\n\n" +
               attachment.toBase64(QByteArray::Base64Encoding) + "\n--=-bench--\n";
    }
    if (index % 17 == 0)
    {
        QByteArray html = "<html><body><p>";
        html += BodyText(rng, 9000).replace("\n", "</p>\n<p>");
        html += "</p></body></html>\n";
        return head + "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + html;
    }
    return head + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
           BodyText(rng, 9600);
}

// Writes n messages into maildir/cur, every tenth a byte-for-byte copy of an earlier one.
bool Build(const QString& maildir, int n)
{
    for (const char* sub : {"cur", "new", "tmp"})
        QDir().mkpath(maildir + QLatin1Char('/') + QLatin1String(sub));
    // The seed is fixed and the C++ standard defines the output of mt19937, so the same n gives
    // the same messages, names and times on each run.
    std::mt19937 rng(20240304);
    const qint64 start = 1700000000;
    // A ring of the last 50 messages written, from which copies are drawn; it bounds the memory
    // held here however large n is.
    QList<QByteArray> recent;
    for (int i = 0; i < n; ++i)
    {
        const qint64 when = start + qint64(i) * 37;
        QByteArray data;
        // Indexes 9, 19, 29 and so on are copies. A copy has its source's headers, Message-ID and
        // Date included, but its own file name and file time. As copies enter the ring too, one
        // source can come up several times.
        if (i % 10 == 9 && !recent.isEmpty())
            data = recent[rng() % recent.size()];
        else
            data = Generate(rng, i, when);
        // Once 50 are held, message i takes the slot of message i - 50: message 73 goes into slot
        // 23.
        if (recent.size() < 50)
            recent.append(data);
        else
            recent[i % 50] = data;
        // A Maildir file name: the delivery time, a part made unique by i, the host and, after
        // ":2,", the flags, where S marks the message as seen.
        const QByteArray path = QFile::encodeName(maildir) + "/cur/" + QByteArray::number(when) + ".M" +
                                QByteArray::number(i) + "P1.benchhost:2,S";
        // O_EXCL refuses a name that already exists, so the build stops rather than write over a
        // message left there.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, data.constData(), size_t(data.size())) != data.size())
        {
            std::fprintf(stderr, "cannot write %s\n", path.constData());
            return false;
        }
        ::close(fd);
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        ::utimes(path.constData(), times);
        if ((i + 1) % 10000 == 0)
            std::fprintf(stderr, "  %d messages written\n", i + 1);
    }
    return true;
}

// The parse floor: every file read and parsed once by GMime, nothing else.
qint64 ParseFloor(const QString& maildir, int* parsed)
{
    QElapsedTimer timer;
    timer.start();
    g_mime_init();
    GMimeParserOptions* options = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    const QByteArray cur = QFile::encodeName(maildir) + "/cur/";
    DIR* dir = ::opendir(cur.constData());
    *parsed = 0;
    // A folder that cannot be opened gives a null dir and ends the loop at once, so the call
    // reports 0 parsed rather than an error.
    while (const dirent* e = dir ? ::readdir(dir) : nullptr)
    {
        if (e->d_name[0] == '.')
            continue;
        QFile file(QFile::decodeName(cur + e->d_name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = file.readAll();
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
        GMimeMessage* message = g_mime_parser_construct_message(parser, options);
        if (message)
        {
            ++*parsed;
            g_object_unref(message);
        }
        g_object_unref(parser);
        g_object_unref(stream);
    }
    if (dir)
        ::closedir(dir);
    g_mime_parser_options_free(options);
    return timer.nsecsElapsed();
}

struct ST_COMPONENT_RUN
{
    // Whole time up to the last item read, with ListNs and SortNs inside it; the time for the
    // items alone is what remains after subtracting both.
    qint64 Nanoseconds = 0;
    qint64 ListNs = 0;
    qint64 SortNs = 0;
    int Items = 0;
    // Items whose reading threw; they are counted in Items too.
    int Failed = 0;
    qint64 Checksum = 0;
};

// Reads every item as the engine's first search step does.
ST_COMPONENT_RUN ReadThroughComponent()
{
    // A failure before the loop, such as a session that cannot be created, leaves by DispatchError
    // and ends the pass, while a DispatchError inside it costs one item.
    ST_COMPONENT_RUN run;
    QElapsedTimer timer;
    timer.start();
    CRdoSessionRef session;
    QString error;
    if (!session.CreateDispatch(QString::fromLatin1(PROGID_SESSION), &error))
        throw DispatchError(error);
    session.Logon(QString(), 0, 0, 1, 0, 0);
    // Relies on the profile from UseProfile, whose single store is number 1; the messages are
    // expected in the first folder below its root.
    const CRdoFolderRef inbox = session.GetStores().Item(1).GetRootFolder().GetFolders().GetFirst();
    const CRdoItemsRef items = inbox.GetItems();
    run.ListNs = timer.nsecsElapsed();
    items.Sort(PropTagName(PROPTAG_SUBJECT), false);
    run.SortNs = timer.nsecsElapsed() - run.ListNs;
    const QString subjectTag = PropTagName(PROPTAG_SUBJECT);
    const QString headersTag = PropTagName(PROPTAG_TRANSPORT_HEADERS);
    run.Items = items.GetCount();
    for (int i = 1; i <= run.Items; ++i)
    {
        try
        {
            // sum joins Checksum only at the end of the block, so an item that fails halfway adds
            // nothing to it.
            const CRdoMailRef item = items.Item(i);
            qint64 sum = item.GetEntryId().size();
            sum += item.GetFields(subjectTag).ToText().size();
            sum += item.GetSenderEmailAddress().size();
            sum += item.GetSenderName().size();
            sum += item.GetDisplayTo().size();
            sum += qint64(item.GetReceivedTime().GetDate());
            sum += item.GetMessageClass().size();
            sum += item.GetBody().size();
            sum += item.GetFields(headersTag).ToText().size();
            run.Checksum += sum;
        }
        catch (const DispatchError&)
        {
            ++run.Failed;
        }
    }
    // Read before Logoff, so ending the session is not part of the time.
    run.Nanoseconds = timer.nsecsElapsed();
    session.Logoff();
    return run;
}

bool HasMessages(const QString& maildir)
{
    return !QDir(maildir + QStringLiteral("/cur")).isEmpty(QDir::Files);
}

// Writes a profile naming the maildir as the store "Bench" into folder and makes it the one in effect.
bool UseProfile(const QString& folder, const QString& maildir)
{
    QFile profile(folder + QStringLiteral("/profile.ini"));
    if (!profile.open(QIODevice::WriteOnly))
        return false;
    profile.write("[store1]\nname=Bench\ntype=maildir\nlayout=maildir++\npath=" + QFile::encodeName(maildir) +
                  "\n");
    // Closed before the path is published, so that the text has left the buffer when a session
    // reads the file. Processes made by fork inherit the variable, so one call before RunInChild
    // serves the passes that follow.
    profile.close();
    qputenv("QUORVEL_PROFILE", QFile::encodeName(profile.fileName()));
    return true;
}

// What one pass measured, handed from its process to the parent.
struct ST_PASS
{
    // The struct crosses a pipe as raw bytes, so its members must stay plain numbers: a QString or
    // a pointer would mean nothing in the parent.
    double Seconds = 0;
    // Part of Seconds, not an addition to it: it runs from the start of the pass through
    // CollectFolderItems.
    double StepOneSeconds = 0;
    int Items = 0;
    int Duplicates = 0;
    long PeakKb = 0;
    // Stays false on an early return, which is how a pass reports failure.
    bool Ok = false;
};

// Runs a pass in a child process and returns its figures with the child's own peak memory.
template <class Pass> ST_PASS RunInChild(Pass pass)
{
    // The peak is kept per process, so a pass in its own child is not charged with the memory an
    // earlier pass used.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        // The child must not return into the caller, where it would carry on with the parent's
        // work and could remove the temporary folder under it. Leaving by _exit also skips the
        // flush of stdio text copied from the parent, which would otherwise print twice.
        ST_PASS result = pass();
        const ssize_t written = ::write(fds[1], &result, sizeof result);
        ::_exit(written == ssize_t(sizeof result) ? 0 : 1);
    }
    ::close(fds[1]);
    ST_PASS result;
    // The parent has closed its own write end, so a child that dies before writing makes read
    // return 0 instead of blocking for ever; the short count then marks the failure.
    const bool read = child > 0 && ::read(fds[0], &result, sizeof result) == ssize_t(sizeof result);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage = {};
    // Reaps the child and gives the usage of this one alone, where RUSAGE_CHILDREN would give the
    // largest peak of those waited for so far.
    if (child > 0)
        ::wait4(child, &status, 0, &usage);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    result.PeakKb = usage.ru_maxrss;
    return result;
}

// Counts what a search reports and nothing more.
class CCountingReporter : public IRunReporter
{
public:
    int Results = 0;
    int AddProgressRow(const QString&) override { return 0; }
    void SetProgressStatus(int, const QString&, RunColour) override {}
    void SetProgressCount(int, int, RunColour) override {}
    void SetProgressPercent(int) override {}
    void AddResultRow(const ST_RESULT_ROW&) override { ++Results; }
};

// One standard-mode search of the inbox as a run makes it: steps 1 to 3 with action 4, or with
// dryRun steps 1 and 2 only.
ST_PASS SearchWithEngine(bool dryRun)
{
    ST_PASS pass;
    QElapsedTimer timer;
    timer.start();
    // Declared before the engine, so it is destroyed after it and the pointer the engine was given
    // stays valid.
    CCountingReporter reporter;
    COstrelOutlookFile engine(&reporter, 0);
    if (!engine.StartSession())
        return pass;
    engine.SetDateFilter(1, 0, {}, {});
    engine.SetAction(4, QString(), 0);
    engine.SetCriteria(1, 1, 1, 0, 0, 0, 0, 0, 0);
    engine.SetDryRun(dryRun);
    QString storeId;
    if (!engine.OpenStore(QStringLiteral("Bench"), storeId))
        return pass;
    CRdoFolderRef folder;
    QString entryId;
    engine.OpenFolder(QStringLiteral("Inbox\\"), folder, QString(), entryId);
    ST_LIST_SATORE list;
    engine.CollectFolderItems(folder, list);
    // Both times count from the same start, so starting the session and opening the store fall
    // into step one. With 4 s here and 10 s in Seconds, BenchEngine prints 6 s for steps 2 and 3.
    pass.StepOneSeconds = double(timer.nsecsElapsed()) / 1e9;
    engine.ProcessDuplicates(folder, list);
    pass.Seconds = double(timer.nsecsElapsed()) / 1e9;
    pass.Items = int(list.Candidates.size());
    pass.Duplicates = reporter.Results;
    pass.Ok = true;
    return pass;
}

int BenchEngine(int n)
{
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/quorvel-bench-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    const QString maildir = temporary.path() + QStringLiteral("/Maildir");
    std::printf("writing %d messages into %s\n", n, qPrintable(maildir));
    if (!Build(maildir, n))
        return 1;
    if (!UseProfile(temporary.path(), maildir))
        return 1;
    // The generated files go to disk before any pass: otherwise their write-back runs during the
    // passes and every synced rewrite of the search waits for it.
    ::sync();
    int parsed = 0;
    ParseFloor(maildir, &parsed); // brings the files into the page cache for both passes

    // The passes run one after another on the same Maildir, with the full search last: it rewrites
    // messages, and the two before it should meet them as built.
    const ST_PASS reading = RunInChild(
        []
        {
            ST_PASS pass;
            try
            {
                const ST_COMPONENT_RUN run = ReadThroughComponent();
                pass.Seconds = double(run.Nanoseconds) / 1e9;
                pass.Items = run.Items;
                // One unread item spoils the pass, since its rate would count work not done.
                pass.Ok = run.Failed == 0;
            }
            catch (const DispatchError&)
            {
            }
            return pass;
        });
    const ST_PASS preview = RunInChild([] { return SearchWithEngine(true); });
    const ST_PASS search = RunInChild([] { return SearchWithEngine(false); });
    if (!reading.Ok || !preview.Ok || !search.Ok)
    {
        std::fprintf(stderr, "a pass failed\n");
        return 1;
    }
    std::printf("messages                  %d\n", n);
    std::printf("read-only pass            %.2f s, %.0f messages/s, peak %.1f MiB\n", reading.Seconds,
                reading.Items / reading.Seconds, double(reading.PeakKb) / 1024.0);
    // A ratio of 1.5 means the dry run took half as long again as merely reading the items.
    std::printf("dry run (steps 1 and 2)   %.2f s, %.0f messages/s, peak %.1f MiB, ratio to read-only %.2f\n",
                preview.Seconds, n / preview.Seconds, double(preview.PeakKb) / 1024.0,
                preview.Seconds / reading.Seconds);
    std::printf(
        "standard search, action 4 %.2f s, %.0f messages/s, peak %.1f MiB (%d candidates, %d duplicates)\n",
        search.Seconds, n / search.Seconds, double(search.PeakKb) / 1024.0, search.Items, search.Duplicates);
    std::printf("  of which                step 1 %.2f s, steps 2 and 3 %.2f s\n", search.StepOneSeconds,
                search.Seconds - search.StepOneSeconds);
    std::printf("ratio search/read-only    %.2f\n", search.Seconds / reading.Seconds);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Taken out wherever it stands, so N is the first argument left and the count below covers
    // positional ones, with the program name as the first of the three allowed.
    const bool engine = args.removeAll(QStringLiteral("--engine")) > 0;
    bool ok = false;
    const int n = args.size() > 1 ? args[1].toInt(&ok) : 0;
    if (!ok || n <= 0 || args.size() > 3)
    {
        std::fprintf(stderr, "usage: quorvel-bench-mailstore N [DIR] | N --engine\n");
        return 2;
    }
    if (engine)
        return BenchEngine(n);

    // Made even when DIR is given, and then left empty; its validity is checked just for the case
    // that uses it.
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/quorvel-bench-XXXXXX"));
    const QString base = args.size() > 2 ? QDir(args[2]).absolutePath() : temporary.path();
    if (args.size() <= 2 && !temporary.isValid())
    {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString maildir = base + QStringLiteral("/Maildir");
    QDir().mkpath(base);

    // The number of messages found is not compared with N here; a mismatch shows in the exit
    // status at the end.
    if (HasMessages(maildir))
    {
        std::printf("reusing the messages in %s\n", qPrintable(maildir));
    }
    else
    {
        std::printf("writing %d messages into %s\n", n, qPrintable(maildir));
        QElapsedTimer build;
        build.start();
        if (!Build(maildir, n))
            return 1;
        std::printf("written in %.1f s\n", double(build.elapsed()) / 1000.0);
    }

    if (!UseProfile(base, maildir))
        return 1;

    // Both passes read files the build (or an earlier run) left in the page cache; a first floor
    // pass warms the cache when the folder is reused. The machine may be shared, so the two passes
    // take turns twice and the faster round of each counts.
    int parsed = 0;
    ParseFloor(maildir, &parsed);
    // Taken after the warm-up pass, so memory that GMime already holds by then is in this figure
    // and not charged to the component.
    const qint64 rssBeforeKb = CurrentRssKb();
    const qint64 peakBeforeKb = PeakRssKb();
    qint64 floorNs = std::numeric_limits<qint64>::max();
    qint64 floorCpuNs = floorNs;
    qint64 componentCpuNs = floorNs;
    ST_COMPONENT_RUN run;
    // The first round has to beat this value; with the default of 0 no round would, and run would
    // stay empty.
    run.Nanoseconds = floorNs;
    for (int round = 0; round < 2; ++round)
    {
        qint64 cpuStart = CpuNs();
        // The smallest clock time and the smallest processor time are kept separately and may come
        // from different rounds.
        floorNs = std::min(floorNs, ParseFloor(maildir, &parsed));
        floorCpuNs = std::min(floorCpuNs, CpuNs() - cpuStart);
        cpuStart = CpuNs();
        try
        {
            const ST_COMPONENT_RUN thisRun = ReadThroughComponent();
            // Replaced as a whole, so that the listing, sorting and total times belong to one
            // round.
            if (thisRun.Nanoseconds < run.Nanoseconds)
                run = thisRun;
        }
        catch (const DispatchError& e)
        {
            std::fprintf(stderr, "the component failed: %s\n", e.what());
            return 1;
        }
        // Measured around the call, so unlike Nanoseconds it includes the log-off.
        componentCpuNs = std::min(componentCpuNs, CpuNs() - cpuStart);
    }
    const qint64 peakKb = PeakRssKb();

    const double floorRate = parsed / (double(floorNs) / 1e9);
    const double componentRate = run.Items / (double(run.Nanoseconds) / 1e9);
    // With 50,000 KiB resident before and a peak of 90,000 KiB, 40,000 KiB count as held; over
    // 10,000 items that is 4096 bytes each. If the resident size could not be read it is 0, and
    // the whole peak counts.
    const qint64 heldKb = std::max<qint64>(0, peakKb - std::max(rssBeforeKb, qint64(0)));
    std::printf("messages                  %d (component: %d read, %d failed; floor: %d parsed)\n", n,
                run.Items, run.Failed, parsed);
    std::printf("parse floor               %.0f messages/s (%.2f s; processor %.2f s, %.0f messages/s)\n",
                floorRate, double(floorNs) / 1e9, double(floorCpuNs) / 1e9,
                parsed / (double(floorCpuNs) / 1e9));
    std::printf("through the component     %.0f messages/s (%.2f s; processor %.2f s, %.0f messages/s)\n",
                componentRate, double(run.Nanoseconds) / 1e9, double(componentCpuNs) / 1e9,
                run.Items / (double(componentCpuNs) / 1e9));
    std::printf(
        "  of which                log-on and listing %.2f s, ordering by subject %.2f s, items %.2f s\n",
        double(run.ListNs) / 1e9, double(run.SortNs) / 1e9,
        double(run.Nanoseconds - run.ListNs - run.SortNs) / 1e9);
    std::printf("ratio component/floor     %.2f by the clock, %.2f by processor time\n",
                double(run.Nanoseconds) / double(floorNs), double(componentCpuNs) / double(floorCpuNs));
    std::printf(
        "peak memory (ru_maxrss)   %.1f MiB (before the component pass: %.1f MiB resident, %.1f MiB peak)\n",
        double(peakKb) / 1024.0, double(rssBeforeKb) / 1024.0, double(peakBeforeKb) / 1024.0);
    // Without items this prints 0 instead of dividing by zero.
    std::printf("memory per item held      %.0f bytes (peak growth over the component pass / items)\n",
                run.Items ? double(heldKb) * 1024.0 / run.Items : 0.0);
    std::printf("peak memory per item      %.0f bytes (whole peak / items)\n",
                run.Items ? double(peakKb) * 1024.0 / run.Items : 0.0);
    std::printf("checksum                  %lld\n", static_cast<long long>(run.Checksum));
    // Fails when a reused folder holds a number of messages other than N, or when an item could
    // not be read, although the figures above are printed all the same.
    return run.Items == n && run.Failed == 0 ? 0 : 1;
}
