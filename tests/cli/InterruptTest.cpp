// pelvaro-batch as a child process that is told to quit, killed, run under
// other umasks, or run by another user over folders that refuse new files.
#include "batch/Batch.h"
#include "picture/Bmp.h"
#include "support/RunTool.h"
#include "support/TestData.h"

#include <QCryptographicHash>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelvaro;
using pelvaro::test::entriesOf;
using pelvaro::test::isTemporaryFileName;
using pelvaro::test::nobody;
using pelvaro::test::nogroup;
using pelvaro::test::readBytes;
using pelvaro::test::TempDir;
using pelvaro::test::temporaryFilesIn;
using pelvaro::test::ToolLaunch;
using pelvaro::test::ToolProcess;
using pelvaro::test::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string textOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds a run at the creation of a temporary file in `folder`: watched from
// before the run starts, each open() in the folder waits on a permission event
// until we let it through. The run writes its files one after the other, so
// the first temporary file made once `finished` is in place is the next file's,
// made after that one was whole and renamed. Needs fanotify (root).
class CreationHold {
public:
    explicit CreationHold(const std::filesystem::path& folder) : folder_(folder) {
        notify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (notify_ < 0) {
            whyNot_ = std::string("no fanotify here: ") + std::strerror(errno);
            return;
        }
        if (::fanotify_mark(notify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            folder.c_str()) != 0) {
            whyNot_ = std::string("fanotify cannot watch the folder: ") + std::strerror(errno);
            ::close(notify_);
            notify_ = -1;
        }
    }
    ~CreationHold() { release(); }
    CreationHold(const CreationHold&) = delete;
    CreationHold& operator=(const CreationHold&) = delete;

    // Why the run cannot be held here ("" when it can).
    const std::string& whyNot() const { return whyNot_; }

    // Waits until `child` opens the first temporary file it makes after
    // `finished` exists, does `atTheOpen` while that open waits, then lets it
    // through and stops watching. Returns the file's name, or "" when the child
    // ended first. Every other open is let through at once.
    std::string holdAfter(pid_t child, const std::string& finished,
                          const std::function<void(pid_t)>& atTheOpen) {
        const int ended = int(::syscall(SYS_pidfd_open, child, 0));
        if (ended < 0)
            return {};
        std::string caught;
        alignas(fanotify_event_metadata) char events[4096];
        while (caught.empty()) {
            pollfd ready[2] = {{notify_, POLLIN, 0}, {ended, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Events already queued come first: the child may wait on one.
            if (!(ready[0].revents & POLLIN)) {
                if (ready[1].revents)
                    break;
                continue;
            }
            const ssize_t length = ::read(notify_, events, sizeof events);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
            for (ssize_t left = length; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                char target[PATH_MAX] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
                    target[0] = '\0';
                const std::string name = std::filesystem::path(target).filename().string();
                struct stat info {};
                if (caught.empty() && event->pid == child && isTemporaryFileName(name) &&
                    ::lstat((folder_ / finished).c_str(), &info) == 0) {
                    atTheOpen(child);
                    caught = name;
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                [[maybe_unused]] const auto sent = ::write(notify_, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
        ::close(ended);
        release();
        return caught;
    }

private:
    // Stops watching; an open still waiting is let through.
    void release() {
        if (notify_ >= 0)
            ::close(notify_);
        notify_ = -1;
    }

    std::filesystem::path folder_;
    int notify_ = -1;
    std::string whyNot_;
};

// Stops `child` once it has made a temporary file after the first output,
// before it writes to it, the file private, empty and held, and returns the
// file's name ("" when the child ended first).
std::string stopAtCreation(CreationHold& hold, pid_t child, const std::filesystem::path& folder,
                           bool checkMode) {
    const std::string held =
        hold.holdAfter(child, "n000.bmp", [](pid_t caught) { ::kill(caught, SIGSTOP); });
    int status = 0;
    if (held.empty() || ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status))
        return {};
    if (checkMode) {
        struct stat info {};
        EXPECT_EQ(::lstat((folder / held).c_str(), &info), 0) << held;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << held;
        EXPECT_EQ(info.st_size, 0) << held;
    }
    return held;
}

// A picture of some megabytes and a few hundred names: a run long enough to be
// stopped part-way.
class LongRun : public testing::Test {
protected:
    void SetUp() override {
        for (std::uint32_t y = 0; y < picture.height(); ++y)
            for (std::size_t i = 0; i < picture.stride(); ++i)
                picture.row(y)[i] = std::uint8_t((i * 7 + y * 3) % 251);
        Bytes bytes;
        picture::writeBmp(picture, bytes);
        writeBytes(dir / "base.bmp", bytes);
        std::string names;
        for (int i = 0; i < 300; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "n%03d\n", i);
            names += name;
        }
        writeBytes(dir / "names.txt", Bytes(names.begin(), names.end()));
        std::filesystem::create_directory(dir / "out");
    }

    // Into `out` (a folder in `dir`), with two workers or, for `jobs` 0, as many
    // as the tool takes by default.
    ToolLaunch launch(const char* out = "out", int jobs = 2) const {
        ToolLaunch what;
        what.arguments = {"--image", path("base.bmp"), "--names",  path("names.txt"),
                          "--out",   path(out),        "--format", "bmp"};
        if (jobs > 0)
            what.arguments << "--jobs" << QString::number(jobs);
        what.log = (dir / "log.txt").string();
        return what;
    }
    QString path(const char* name) const { return QString::fromStdString((dir / name).string()); }

    // Every finished file is the file the batch makes for its name.
    void expectFinishedFilesWhole() {
        const std::vector<std::string> finished = entriesOf(dir / "out");
        EXPECT_GE(finished.size(), 1u);
        EXPECT_LT(finished.size(), 300u) << "the run was not stopped part-way";
        TempDir reference;
        batch::BatchRequest request;
        request.outFolder = reference.path().string();
        request.base = &picture;
        QStringList lines;
        for (const std::string& name : finished) {
            ASSERT_TRUE(name.ends_with(".bmp")) << name;
            lines << QString::fromStdString(name.substr(0, name.size() - 4));
        }
        request.names = lines;
        ASSERT_EQ(batch::runBatch(request), batch::BatchOutcome::Done);
        for (const std::string& name : finished)
            EXPECT_TRUE(readBytes(dir / "out" / name) == readBytes(reference / name)) << name;
    }

    TempDir dir;
    picture::Bitmap picture{1600, 1000, 24};
};

struct SignalRow {
    const char* name;
    int signal;
};

void PrintTo(const SignalRow& row, std::ostream* out) {
    *out << row.name;
}

class Interrupted : public LongRun, public testing::WithParamInterface<SignalRow> {};

TEST_P(Interrupted, EndsByTheSignalLeavingNoTemporaryFile) {
    CreationHold hold(dir / "out");
    if (!hold.whyNot().empty())
        GTEST_SKIP() << hold.whyNot();
    ToolProcess child(launch());
    ASSERT_GT(child.pid(), 0) << child.whyNot();
    // Told to quit while a file is being written.
    const bool caught = !stopAtCreation(hold, child.pid(), dir / "out", false).empty();
    ::kill(child.tool(), GetParam().signal);
    ::kill(child.tool(), SIGCONT);
    const int status = child.waitStatus();
    EXPECT_TRUE(caught) << "never caught a file being written; " << textOf(dir / "log.txt");

    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "; " << textOf(dir / "log.txt");
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    EXPECT_EQ(temporaryFilesIn(dir / "out"), std::vector<std::string>{});
    expectFinishedFilesWhole();
}

INSTANTIATE_TEST_SUITE_P(, Interrupted,
                         testing::Values(SignalRow{"Interrupt", SIGINT},
                                         SignalRow{"Terminate", SIGTERM},
                                         SignalRow{"HangUp", SIGHUP}, SignalRow{"Quit", SIGQUIT}),
                         [](const testing::TestParamInfo<SignalRow>& row) {
                             return std::string(row.param.name);
                         });

// As PID 1 (a container without an init), the default action of SIGTERM is
// void; the run must still end, with 128 + 15.
TEST_F(LongRun, AsPidOneTerminateStillEndsTheRun) {
    CreationHold hold(dir / "out");
    if (!hold.whyNot().empty())
        GTEST_SKIP() << hold.whyNot();
    ToolLaunch asInit = launch();
    asInit.pidOne = true;
    ToolProcess child(asInit);
    if (child.pid() < 0)
        GTEST_SKIP() << "cannot make a PID namespace here: " << child.whyNot();
    // Sent while the open of the second file waits, so it comes part-way.
    const std::string caught =
        hold.holdAfter(child.tool(), "n000.bmp", [](pid_t tool) { ::kill(tool, SIGTERM); });
    const int status = child.waitStatus();
    EXPECT_FALSE(caught.empty()) << "never caught a file being written";

    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 143) << textOf(dir / "log.txt");
    EXPECT_EQ(temporaryFilesIn(dir / "out"), std::vector<std::string>{});
    expectFinishedFilesWhole();
}

// Stopped while a file is being written, the temporary file is private; killed
// there, it stays behind until the next run in that folder removes it.
TEST_F(LongRun, TheTemporaryFileIsPrivateAndALeftoverGoesWithTheNextRun) {
    CreationHold hold(dir / "out");
    if (!hold.whyNot().empty())
        GTEST_SKIP() << hold.whyNot();
    ToolProcess child(launch());
    ASSERT_GT(child.pid(), 0) << child.whyNot();

    const std::string leftover = stopAtCreation(hold, child.pid(), dir / "out", true);
    ::kill(child.pid(), SIGKILL);
    child.waitStatus();
    ASSERT_FALSE(leftover.empty()) << "never caught a file being written";
    EXPECT_EQ(temporaryFilesIn(dir / "out"), std::vector<std::string>{leftover});

    writeBytes(dir / "names.txt", {'l', 'a', 't', 'e', 'r', '\n'});
    ToolProcess next(launch());
    ASSERT_GT(next.pid(), 0) << next.whyNot();
    const int status = next.waitStatus();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << textOf(dir / "log.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "later.bmp"));
    EXPECT_EQ(temporaryFilesIn(dir / "out"), std::vector<std::string>{});
}

// Without --jobs a run prepares one name per processor it may use: held at its
// second file, it runs no worker beside the writer on one processor (the writer
// encodes too), two on two and three on three.
TEST_F(LongRun, WithoutJobsARunTakesOneWorkerPerProcessorItMayUse) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3)
        GTEST_SKIP() << "needs three processors";
    std::vector<int> threads;
    for (int processors = 1; processors <= 3; ++processors) {
        SCOPED_TRACE(std::to_string(processors) + " processors");
        const std::string folder = "out" + std::to_string(processors);
        const std::filesystem::path out = dir / folder;
        std::filesystem::create_directory(out);
        CreationHold hold(out);
        if (!hold.whyNot().empty())
            GTEST_SKIP() << hold.whyNot();
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; taken < processors; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        // The child takes ours.
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        ToolProcess child(launch(folder.c_str(), 0));
        ::sched_setaffinity(0, sizeof allowed, &allowed);
        ASSERT_GT(child.pid(), 0) << child.whyNot();
        ASSERT_FALSE(stopAtCreation(hold, child.pid(), out, false).empty())
            << textOf(dir / "log.txt");
        const std::filesystem::path tasks = "/proc/" + std::to_string(child.pid()) + "/task";
        threads.push_back(int(std::distance(std::filesystem::directory_iterator(tasks),
                                            std::filesystem::directory_iterator())));
        ::kill(child.pid(), SIGKILL);
        child.waitStatus();
    }
    EXPECT_EQ(threads[1] - threads[0], 2);
    EXPECT_EQ(threads[2] - threads[1], 1);
}

// A small picture and one or two names, for the cases about one file.
class OneFile : public testing::Test {
protected:
    void SetUp() override {
        Bytes bytes;
        picture::writeBmp(picture, bytes);
        writeBytes(dir / "base.bmp", bytes);
        writeBytes(dir / "A.txt", {'A', '\n'});
        writeBytes(dir / "B.txt", {'B', '\n'});
        std::filesystem::create_directory(dir / "out");
        // Another user must reach the inputs.
        ::chmod(dir.path().c_str(), 0755);
        for (const char* name : {"base.bmp", "A.txt", "B.txt"})
            ::chmod((dir / name).c_str(), 0644);
    }
    ToolLaunch launch(const char* namesFile) const {
        ToolLaunch what;
        what.arguments = {"--image", QString::fromStdString((dir / "base.bmp").string()),
                          "--names", QString::fromStdString((dir / namesFile).string()),
                          "--out",   QString::fromStdString((dir / "out").string())};
        what.log = (dir / "log.txt").string();
        return what;
    }
    Bytes reference(const char* name) {
        TempDir folder;
        batch::BatchRequest request;
        request.outFolder = folder.path().string();
        request.base = &picture;
        request.names = {QString::fromUtf8(name)};
        EXPECT_EQ(batch::runBatch(request), batch::BatchOutcome::Done);
        return readBytes(folder / (std::string(name) + ".bmp"));
    }
    int run(const ToolLaunch& what) {
        ToolProcess child(what);
        EXPECT_GT(child.pid(), 0) << child.whyNot();
        const int status = child.waitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir dir;
    picture::Bitmap picture{80, 50, 24};
};

TEST_F(OneFile, ANewFileGetsTheModeThePlainCreateGives) {
    const struct {
        int umask;
        mode_t mode;
    } rows[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}};
    for (const auto& row : rows) {
        SCOPED_TRACE("umask " + std::to_string(row.umask));
        std::filesystem::remove(dir / "out" / "A.bmp");
        ToolLaunch what = launch("A.txt");
        what.umask = row.umask;
        ASSERT_EQ(run(what), 0) << textOf(dir / "log.txt");
        struct stat info {};
        ASSERT_EQ(::stat((dir / "out" / "A.bmp").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode);
    }
}

struct RefusalRow {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    const char* namesFile;
    rlim_t fileSizeLimit;
    int exitCode;
    // The message, %s standing for the folder; empty when the run succeeds.
    const char* message;
    bool replaced;
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class FolderRefusesNewFiles : public OneFile, public testing::WithParamInterface<RefusalRow> {};

// Run by nobody over a file of root's, in folders where a temporary file cannot
// be made or could not be given root's ownership: a writable file is
// overwritten in place and keeps its owner, mode and inode.
TEST_P(FolderRefusesNewFiles, AWritableFileIsOverwrittenInPlace) {
    if (const std::string why = test::whyNobodyCannotRunTheTool(); !why.empty())
        GTEST_SKIP() << why;
    const RefusalRow& row = GetParam();
    const std::filesystem::path out = dir / "out";
    const Bytes older = {'o', 'l', 'd', 'e', 'r'};
    writeBytes(out / "A.bmp", older);
    ASSERT_EQ(::chmod((out / "A.bmp").c_str(), row.fileMode), 0);
    ASSERT_EQ(::chmod(out.c_str(), row.folderMode), 0);
    struct stat before {};
    ASSERT_EQ(::stat((out / "A.bmp").c_str(), &before), 0);

    ToolLaunch what = launch(row.namesFile);
    what.asNobody = true;
    what.fileSizeLimit = row.fileSizeLimit;
    const int exitCode = run(what);

    EXPECT_EQ(exitCode, row.exitCode) << textOf(dir / "log.txt");
    if (*row.message != '\0') {
        std::string message = row.message;
        message.replace(message.find("%s"), 2, out.string());
        EXPECT_EQ(textOf(dir / "log.txt"), message + "\n");
    }
    if (row.replaced) {
        EXPECT_EQ(readBytes(out / "A.bmp"), reference("A"));
    } else if (row.fileSizeLimit == RLIM_INFINITY) {
        EXPECT_EQ(readBytes(out / "A.bmp"), older);
    }
    struct stat after {};
    ASSERT_EQ(::stat((out / "A.bmp").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, row.fileMode);
    EXPECT_EQ(temporaryFilesIn(out), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(out / "B.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    , FolderRefusesNewFiles,
    testing::Values(
        RefusalRow{"ReadOnlyFolder", 0555, 0666, "A.txt", RLIM_INFINITY, 0, "", true},
        RefusalRow{"StickySharedFolder", 01777, 0666, "A.txt", RLIM_INFINITY, 0, "", true},
        RefusalRow{"OpenFolderOwnerCannotBeKept", 0777, 0666, "A.txt", RLIM_INFINITY, 0, "", true},
        RefusalRow{"ReadOnlyFolderNewName", 0555, 0666, "B.txt", RLIM_INFINITY, 1,
                   "フォルダ %s にファイルを作成できません。 Permission denied ", false},
        RefusalRow{"ReadOnlyFolderReadOnlyFile", 0555, 0444, "A.txt", RLIM_INFINITY, 1,
                   "ファイル %s/A.bmp を作成できません。 Permission denied ", false},
        // Not even looked into: the file's own error, not the folder's.
        RefusalRow{"UnsearchableFolder", 0444, 0666, "A.txt", RLIM_INFINITY, 1,
                   "ファイル %s/A.bmp を作成できません。 Permission denied ", false},
        RefusalRow{"ReadOnlyFolderFaultPartWay", 0555, 0666, "A.txt", 1000, 1,
                   "ファイル %s/A.bmp に書き込めません。 File too large ", false}),
    [](const testing::TestParamInfo<RefusalRow>& row) { return std::string(row.param.name); });

// Overwritten in place, a file longer than the new one loses its old tail: the
// file is the new bytes alone, and the manifest's size and digest are the file's
// on disk. One row per way a run comes to write in place.
struct InPlaceRow {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
};

void PrintTo(const InPlaceRow& row, std::ostream* out) {
    *out << row.name;
}

class WrittenInPlace : public OneFile, public testing::WithParamInterface<InPlaceRow> {};

TEST_P(WrittenInPlace, ALongerFileLosesItsOldTailAndTheManifestTellsTheFile) {
    if (const std::string why = test::whyNobodyCannotRunTheTool(); !why.empty())
        GTEST_SKIP() << why;
    const InPlaceRow& row = GetParam();
    const std::filesystem::path out = dir / "out";
    const Bytes fresh = reference("A");
    const Bytes older(fresh.size() * 3 + 4097, 0xEE);
    writeBytes(out / "A.bmp", older);
    ASSERT_EQ(::chmod((out / "A.bmp").c_str(), row.fileMode), 0);
    ASSERT_EQ(::chmod(out.c_str(), row.folderMode), 0);
    std::filesystem::create_directory(dir / "lists");
    ASSERT_EQ(::chmod((dir / "lists").c_str(), 0777), 0);
    struct stat before {};
    ASSERT_EQ(::stat((out / "A.bmp").c_str(), &before), 0);

    ToolLaunch what = launch("A.txt");
    what.arguments << "--manifest" << QString::fromStdString((dir / "lists" / "m.csv").string());
    what.asNobody = true;
    ASSERT_EQ(run(what), 0) << textOf(dir / "log.txt");

    const Bytes written = readBytes(out / "A.bmp");
    EXPECT_EQ(written.size(), fresh.size());
    EXPECT_TRUE(written == fresh) << "the old tail stayed";
    struct stat after {};
    ASSERT_EQ(::stat((out / "A.bmp").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(written.data(), qsizetype(written.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    EXPECT_EQ(textOf(dir / "lists" / "m.csv"),
              "line,name,path,bytes,sha256\n1,A," + (out / "A.bmp").string() + "," +
                  std::to_string(written.size()) + "," + digest.toStdString() + "\n");
}

INSTANTIATE_TEST_SUITE_P(, WrittenInPlace,
                         testing::Values(InPlaceRow{"ReadOnlyFolder", 0555, 0666},
                                         InPlaceRow{"StickySharedFolder", 01777, 0666},
                                         InPlaceRow{"OpenFolderOwnerCannotBeKept", 0777, 0666}),
                         [](const testing::TestParamInfo<InPlaceRow>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
