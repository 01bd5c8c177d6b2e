#include "platform/output_folder.h"

#include "constants.h"
#include "platform/posix/lock.h"
#include "platform/posix/ownership.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dravenik::platform {

namespace {

/// Every output name, so that what a killed run left can be found by name.
constexpr std::array<std::string_view, 4> kOutputNames = {
    kIncludeFileName, kNameListFileName, kOffsetTableFileName, kSourceTextFileName};
/// The requests that stop a run.
constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kNullDevice = "/dev/null";

/// The stop request that came, or 0: the one flag a signal handler must set.
volatile std::sig_atomic_t gStopSignal = 0;

using posix::lastError;

std::string withSuffix(std::string_view name, std::string_view suffix) {
  std::string result(name);
  result += suffix;
  return result;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

extern "C" void noteStopRequest(int signal) {
  gStopSignal = signal;
}

/// Holds stop requests back for its lifetime: the commit's steps are never
/// cut off half way by a stop that could wait for them.
class HeldStops {
public:
  HeldStops() {
    const sigset_t held = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldStops() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

private:
  sigset_t before_{};
};

/// What stands at name in folder, without following a link: false with
/// error 0 when nothing does.
bool lookAt(int folder, const std::string& name, struct stat& info, int& error) {
  error = 0;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  error = errno == ENOENT ? 0 : lastError();
  return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Makes the empty file name in folder, never over anything.
int makeEmpty(int folder, const std::string& name) {
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(kPosixCreateMode));
  if (fd < 0) {
    return lastError();
  }
  return ::close(fd) == 0 ? 0 : lastError();
}

int removeEntry(int folder, const std::string& name) {
  return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : lastError();
}

/// Why name cannot take the place of what stands there now, or 0: the
/// causes a plain rename can meet that this run could not already see.
int replaceError(int folder, const struct stat& folderInfo, const std::string& name) {
  struct stat info {};
  int error = 0;
  if (!lookAt(folder, name, info, error)) {
    return error;
  }
  if (S_ISDIR(info.st_mode)) {
    return EISDIR;
  }
  // In a sticky folder only the owner of an entry or of the folder may replace it.
  const uid_t user = ::geteuid();
  if ((folderInfo.st_mode & S_ISVTX) != 0 && user != 0 && info.st_uid != user &&
      folderInfo.st_uid != user) {
    return EPERM;
  }
  return 0;
}

/// What a killed run's commit left at the reserved names of one output.
struct Leftover {
  std::string_view name;
  bool saved = false;  ///< NAME.dravenik-old stands
  bool absent = false; ///< NAME.dravenik-none stands
};

/// Brings the folder back to one complete set after a killed run: rolls its
/// commit back while the journal stands, finishes it once it is done, and
/// refuses to move anything that no run left. failed names the entry that
/// stops it.
int repair(int folder, std::string& failed) {
  // Everything is looked at before anything moves: what is not ours stays.
  std::array<Leftover, kOutputNames.size()> leftovers;
  // The journal and the markers are always empty: a file with something in
  // it is somebody else's.
  auto regular = [&](const std::string& name, bool& stands, bool empty = true) {
    struct stat info {};
    int error = 0;
    stands = lookAt(folder, name, info, error);
    if (error != 0 || (stands && (!S_ISREG(info.st_mode) || (empty && info.st_size != 0)))) {
      failed = name;
      return error != 0 ? error : kErrorReservedName;
    }
    return 0;
  };
  bool journal = false;
  bool done = false;
  if (const int error = regular(std::string(kCommitJournalName), journal); error != 0) {
    return error;
  }
  if (const int error = regular(std::string(kCommitDoneName), done); error != 0) {
    return error;
  }
  for (std::size_t i = 0; i < kOutputNames.size(); ++i) {
    Leftover& left = leftovers[i];
    left.name = kOutputNames[i];
    if (const int error = regular(withSuffix(left.name, kSavedSuffix), left.saved, false);
        error != 0) {
      return error;
    }
    if (const int error = regular(withSuffix(left.name, kAbsentSuffix), left.absent); error != 0) {
      return error;
    }
    if ((left.saved || left.absent) && !journal && !done) {
      failed = withSuffix(left.name, left.saved ? kSavedSuffix : kAbsentSuffix);
      return kErrorReservedName;
    }
  }

  for (const Leftover& left : leftovers) {
    const std::string name(left.name);
    const std::string saved = withSuffix(name, kSavedSuffix);
    const std::string absent = withSuffix(name, kAbsentSuffix);
    if (journal && left.saved) {
      // The saved link goes back where a new file took its place.
      struct stat savedInfo {};
      struct stat current {};
      int error = 0;
      const bool stands = lookAt(folder, name, current, error);
      if (error == 0 && ::fstatat(folder, saved.c_str(), &savedInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        error = lastError();
      }
      if (error == 0 && stands && sameFile(current, savedInfo)) {
        error = removeEntry(folder, saved);
      } else if (error == 0 && ::renameat(folder, saved.c_str(), folder, name.c_str()) != 0) {
        error = lastError();
      }
      if (error != 0) {
        failed = name;
        return error;
      }
    }
    if (journal && left.absent) {
      // Nothing stood at name: a new file that has moved there goes.
      struct stat info {};
      int error = 0;
      const bool staged = lookAt(folder, withSuffix(name, kStagingSuffix), info, error);
      if (error == 0 && !staged && lookAt(folder, name, info, error) && S_ISREG(info.st_mode)) {
        error = removeEntry(folder, name);
      }
      if (error != 0) {
        failed = name;
        return error;
      }
    }
    for (const auto& [leftName, stands] : {std::pair{&saved, left.saved}, {&absent, left.absent}}) {
      if (const int error = stands ? removeEntry(folder, *leftName) : 0; error != 0) {
        failed = *leftName;
        return error;
      }
    }
  }
  for (const auto& [name, stands] :
       {std::pair{kCommitJournalName, journal}, {kCommitDoneName, done}}) {
    if (const int error = stands ? removeEntry(folder, std::string(name)) : 0; error != 0) {
      failed = name;
      return error;
    }
  }
  // New files of a killed run: nobody else writes them while the folder is
  // ours. What cannot be removed here shows, named, when it is made again.
  for (const std::string_view name : kOutputNames) {
    ::unlinkat(folder, withSuffix(name, kStagingSuffix).c_str(), 0);
  }
  return 0;
}

/// One output's way into place during a commit.
struct Step {
  std::string name;
  /// Something stood at name and is saved as its second link.
  bool saved = false;
  /// Nothing stood at name; the marker says so.
  bool absent = false;
  /// What stood at name stands only under the saved name.
  bool aside = false;
  /// The new file stands at name.
  bool moved = false;
};

/// True when folder's file system can give a file a second name: the probe
/// links the new file of name, which is ours, and removes the link again.
bool hardLinksWork(int folder, const std::string& name) {
  const std::string probe = withSuffix(name, kSavedSuffix);
  if (::linkat(folder, withSuffix(name, kStagingSuffix).c_str(), folder, probe.c_str(), 0) != 0) {
    return false;
  }
  ::unlinkat(folder, probe.c_str(), 0);
  return true;
}

/// Undoes the steps taken so far, last first: the old files go back, the
/// new ones that stood where nothing did go, then the links, markers and
/// the journal. False when a step failed: the journal then stays, so that
/// the next run finishes the roll back.
bool rollBack(int folder, std::vector<Step>& steps) {
  bool whole = true;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!step->moved && !step->aside) {
      continue;
    }
    const std::string saved = withSuffix(step->name, kSavedSuffix);
    const int back = step->saved ? ::renameat(folder, saved.c_str(), folder, step->name.c_str())
                                 : ::unlinkat(folder, step->name.c_str(), 0);
    if (back == 0) {
      step->moved = false;
      step->aside = false;
      step->saved = false;
    } else {
      whole = false;
    }
  }
  if (!whole) {
    return false;
  }
  for (const Step& step : steps) {
    if ((step.saved && removeEntry(folder, withSuffix(step.name, kSavedSuffix)) != 0) ||
        (step.absent && removeEntry(folder, withSuffix(step.name, kAbsentSuffix)) != 0)) {
      whole = false;
    }
  }
  return whole && removeEntry(folder, std::string(kCommitJournalName)) == 0;
}

/// Renames each new file over its name directly, for a file system without
/// second names: whatever would stop one is checked before the first moves,
/// and each takes the access of what it replaces as that stands now.
int replaceWithoutLinks(int folder, const struct stat& folderInfo, std::vector<std::string>& made,
                        std::map<std::string, posix::OldAccess, std::less<>>& access,
                        std::string& failed) {
  for (const std::string& name : made) {
    int error = replaceError(folder, folderInfo, name);
    if (error == 0) {
      error = posix::refreshAccess(folder, name, withSuffix(name, kStagingSuffix), access[name]);
    }
    if (error != 0) {
      failed = name;
      return error;
    }
  }
  // The files being replaced are held open until every new one is in place:
  // a rename that drops the last name of a large file would otherwise free
  // its blocks on the spot, inside the moment between the first rename and
  // the last.
  std::vector<int> replaced;
  for (const std::string& name : made) {
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      replaced.push_back(fd);
    }
  }
  int error = 0;
  while (!made.empty()) {
    const std::string& name = made.back();
    if (::renameat(folder, withSuffix(name, kStagingSuffix).c_str(), folder, name.c_str()) != 0) {
      failed = name;
      error = lastError();
      break;
    }
    made.pop_back();
  }
  for (const int fd : replaced) {
    ::close(fd);
  }
  return error;
}

} // namespace

OutputFolder::~OutputFolder() {
  discard();
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_)); // lets the lock go
  }
}

int OutputFolder::open(const std::string& directory) {
  failed_ = kIncludeFileName;
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  if (const int error = posix::lockWithoutWaiting(fd, LOCK_EX, kErrorDirectoryInUse); error != 0) {
    ::close(fd);
    return error;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = lastError();
    ::close(fd);
    return error;
  }
  handle_ = fd;
  directory_ = directory;
  volume_ = static_cast<std::uint64_t>(info.st_dev);
  index_ = static_cast<std::uint64_t>(info.st_ino);
  // Stops wait while a killed run's commit is undone, as they do for a commit.
  const HeldStops held;
  return repair(fd, failed_);
}

bool OutputFolder::isSameAs(const std::string& directory) const {
  struct stat info {};
  return handle_ >= 0 && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_dev) == volume_ &&
         static_cast<std::uint64_t>(info.st_ino) == index_;
}

int OutputFolder::create(std::string_view name, RawFile& file) {
  file.close();
  const int folder = static_cast<int>(handle_);
  const std::string staged = withSuffix(name, kStagingSuffix);
  // What is in the way at the staging name is named by its own path, since
  // the user finds nothing wrong at the output's.
  auto failure = [&]() {
    const int error = lastError();
    struct stat info {};
    failed_ = ::fstatat(folder, staged.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                  ? staged
                  : std::string(name);
    return error;
  };
  if (::unlinkat(folder, staged.c_str(), 0) != 0 && errno != ENOENT) {
    return failure();
  }
  unsigned mode = 0;
  if (const int error = posix::creationMode(folder, std::string(name), mode); error != 0) {
    failed_ = name;
    return error;
  }
  // O_EXCL with O_NOFOLLOW: always a new file of our own, never one that a
  // link placed here meanwhile points at.
  const int fd =
      ::openat(folder, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return failure();
  }
  failed_ = name;
  made_.emplace_back(name);
  file.handle_ = fd;
  file.startWriteBack_ = true;
  // Before a byte is written: the new file is never more open than the old.
  return posix::takeOver(folder, made_.back(), fd, access_[made_.back()]);
}

int OutputFolder::openNew(std::string_view name, RawFile& file) const {
  file.close();
  const int fd = ::openat(static_cast<int>(handle_), withSuffix(name, kStagingSuffix).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return lastError();
  }
  file.handle_ = fd;
  return 0;
}

int OutputFolder::commit() {
  const HeldStops held;
  failed_.clear();
  if (stopRequested()) {
    return kErrorStopped; // asked to stop before anything moved: nothing does
  }
  const int folder = static_cast<int>(handle_);
  struct stat folderInfo {};
  if (::fstat(folder, &folderInfo) != 0) {
    failed_ = made_.empty() ? std::string(kIncludeFileName) : made_.front();
    return lastError();
  }
  // A folder at a name is the one obstacle a replacing rename cannot get
  // past that is known before anything moves; every other shows in a step,
  // which is then undone.
  for (const std::string& name : made_) {
    if (const int error = replaceError(folder, folderInfo, name); error != 0) {
      failed_ = name;
      return error;
    }
  }
  if (const int error = makeEmpty(folder, std::string(kCommitJournalName)); error != 0) {
    failed_ = kCommitJournalName;
    return error;
  }
  // The last made (the source text, by far the largest) moves first.
  std::vector<Step> steps;
  for (auto name = made_.rbegin(); name != made_.rend(); ++name) {
    steps.push_back(Step{*name});
  }
  for (Step& step : steps) {
    struct stat info {};
    int error = 0;
    if (lookAt(folder, step.name, info, error)) {
      const std::string saved = withSuffix(step.name, kSavedSuffix);
      if (::linkat(folder, step.name.c_str(), folder, saved.c_str(), 0) == 0) {
        step.saved = true;
        continue;
      }
      error = lastError();
      if ((error == EPERM || error == EOPNOTSUPP || error == ENOSYS) &&
          !hardLinksWork(folder, step.name)) {
        // No second names here (FAT, some network file systems): replace
        // directly, as far as the checks above could make sure of it.
        if (!rollBack(folder, steps)) {
          failed_ = step.name;
          return error;
        }
        return replaceWithoutLinks(folder, folderInfo, made_, access_, failed_);
      }
      if (error == EPERM && info.st_uid != ::geteuid()) {
        // The system keeps second names from other users' files
        // (protected_hardlinks): this one steps aside under the same name
        // instead, and its name is empty until the new file moves in.
        if (::renameat(folder, step.name.c_str(), folder, saved.c_str()) == 0) {
          step.saved = true;
          step.aside = true;
          continue;
        }
        error = lastError();
      }
    } else if (error == 0) {
      error = makeEmpty(folder, withSuffix(step.name, kAbsentSuffix));
      step.absent = error == 0;
    }
    if (error != 0) {
      failed_ = step.name;
      rollBack(folder, steps);
      return error;
    }
  }
  for (Step& step : steps) {
    const std::string staged = withSuffix(step.name, kStagingSuffix);
    const std::string old = step.aside ? withSuffix(step.name, kSavedSuffix) : step.name;
    int error = posix::refreshAccess(folder, old, staged, access_[step.name]);
    if (error != 0 || ::renameat(folder, staged.c_str(), folder, step.name.c_str()) != 0) {
      error = error != 0 ? error : lastError();
      failed_ = step.name;
      rollBack(folder, steps);
      return error;
    }
    step.moved = true;
  }
  if (::renameat(folder, std::string(kCommitJournalName).c_str(), folder,
                 std::string(kCommitDoneName).c_str()) != 0) {
    const int error = lastError();
    failed_ = kCommitJournalName;
    rollBack(folder, steps);
    return error;
  }
  made_.clear();
  // The new set stands. What cannot be removed now, the next run removes.
  for (const Step& step : steps) {
    ::unlinkat(folder, withSuffix(step.name, step.saved ? kSavedSuffix : kAbsentSuffix).c_str(), 0);
  }
  ::unlinkat(folder, std::string(kCommitDoneName).c_str(), 0);
  return 0;
}

void OutputFolder::discard() {
  for (const std::string& name : made_) {
    ::unlinkat(static_cast<int>(handle_), withSuffix(name, kStagingSuffix).c_str(), 0);
  }
  made_.clear();
  access_.clear();
}

void prepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one. Should
      // it fail, there is nobody to tell: the exit status still tells.
      static_cast<void>(::open(kNullDevice, O_RDWR));
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // No SA_RESTART: a wait on a full pipe or a slow file returns at once, so
  // that the run can stop there.
  struct sigaction noting {};
  noting.sa_handler = noteStopRequest;
  noting.sa_mask = stopSignals();
  noting.sa_flags = 0;
  for (const int signal : kStopSignals) {
    struct sigaction before {};
    // A request that whoever started us set to be ignored (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      ::sigaction(signal, &noting, nullptr);
    }
  }
}

bool stopRequested() {
  return gStopSignal != 0;
}

void actOnStopRequest() {
  const int signal = gStopSignal;
  if (signal == 0) {
    return;
  }
  // Each stop request ends the process by default; raising it again that
  // way gives the status a shell expects of it.
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

} // namespace dravenik::platform
