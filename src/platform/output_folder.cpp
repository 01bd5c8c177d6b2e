/*
 * Runs each OutputFolder call on this host's HostFolder, which open() keeps in host_ only once the
 * folder is opened, taken and repaired. Until then create(), openNew() and commit() fail with
 * kErrorDirectoryInUse, and discard() only empties made_. create() adds output names to made_
 * through steps::create, commit() empties it when it succeeds, and discard() removes the staging
 * files it lists.
 */
#include "platform/output_folder.h"

#include "constants.h"
#include "platform/output_steps.h"
#ifdef _WIN32
#include "platform/windows/folder_host.h"
#else
#include "platform/posix/folder_host.h"
#endif

namespace dravenik::platform {

OutputFolder::OutputFolder() = default;

OutputFolder::~OutputFolder() {
  // Runs while host_ still holds the folder, since removing staging files goes through it.
  discard();
  if (host_) {
    host_->letFolderGo();
  }
}

int OutputFolder::open(const std::string& directory, WhenHeld whenHeld) {
  failed_ = kIncludeFileName;
  // A host that fails here is dropped at return, so host_ stays null.
  auto host = std::make_unique<HostFolder>();
  if (const int error = host->openFolder(directory); error != 0) {
    return error;
  }
  if (const int error = steps::open(*host, whenHeld, failed_); error != 0) {
    return error;
  }
  host_ = std::move(host);
  return 0;
}

bool OutputFolder::isSameAs(const std::string& directory) const {
  return host_ && host_->isFolder(directory);
}

int OutputFolder::create(std::string_view name, RawFile& file) {
  file.close();
  failed_ = name;
  if (!host_) {
    return kErrorDirectoryInUse; // the folder was not taken
  }
  // -1 means the host opened no file.
  HostFolder::NewFile made = -1;
  const int error = steps::create(*host_, name, made_, made, failed_);
  if (made != -1) {
    // Handed over even when its access could not be taken, so that it is closed.
    file.handle_ = made;
    file.startWriteBack_ = true;
  }
  return error;
}

int OutputFolder::openNew(std::string_view name, RawFile& file) const {
  file.close();
  if (!host_) {
    return kErrorDirectoryInUse;
  }
  HostFolder::NewFile opened = -1;
  // Read at its staging name, where the file stands until commit().
  const int error = host_->openForReading(commit::withSuffix(name, kStagingSuffix), opened);
  if (opened != -1) {
    file.handle_ = opened;
  }
  return error;
}

int OutputFolder::commit() {
  if (!host_) {
    // With nothing made, the failure is reported at the include file's name, as open() does.
    failed_ = made_.empty() ? std::string(kIncludeFileName) : made_.front();
    return kErrorDirectoryInUse;
  }
  return steps::commit(*host_, made_, failed_);
}

void OutputFolder::discard() {
  if (host_) {
    steps::discard(*host_, made_);
  }
  made_.clear();
}

} // namespace dravenik::platform
