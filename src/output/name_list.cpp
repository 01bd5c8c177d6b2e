/*
 * Writes the name list: create() opens the file and keeps its path for error reports, addName()
 * writes each name with LineMark between names, and finish() writes the end mark and closes it.
 */
#include "output/name_list.h"

#include "constants.h"
#include "output/marks.h"
#include "platform/output_folder.h"
#include "platform/raw_file.h"

namespace dravenik {

Outcome NameList::create(platform::OutputFolder& folder, const std::string& outputDirectory) {
  path_ = platform::joinPath(outputDirectory, kNameListFileName);
  const int error = file_.open(folder, kNameListFileName);
  return Outcome::check(FailureKind::Create,
                        platform::joinPath(outputDirectory, folder.failedEntry()), error);
}

void NameList::addName(std::string_view name, bool last) {
  file_.write(name);
  // No mark follows the last name, so three names give two marks.
  if (!last) {
    file_.writeByte(LineMark);
  }
}

Outcome NameList::finish() {
  writeEndMark(file_);
  return Outcome::check(FailureKind::Write, path_, file_.close());
}

} // namespace dravenik
