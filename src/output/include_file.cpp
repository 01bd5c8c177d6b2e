/*
 * Builds the include file: create opens it through the output folder and starts the label table,
 * addLabel adds one entry per program, endLabelTable ends that table, addIncludeLine adds one line
 * per program, and close reports the outcome; all append to one file, so they must come in that
 * order.
 */
#include "output/include_file.h"

#include "constants.h"
#include "platform/output_folder.h"
#include "platform/raw_file.h"

namespace dravenik {

// Number 3 gives "Prg3", both as a table entry and at the start of that program's include line.
std::string programLabel(std::size_t number) {
  return std::string(kProgramLabel) + std::to_string(number);
}

std::string includeFilePath(const std::string& outputDirectory) {
  return platform::joinPath(outputDirectory, kIncludeFileName);
}

Outcome IncludeFile::create(platform::OutputFolder& folder, const std::string& outputDirectory) {
  path_ = includeFilePath(outputDirectory);
  if (const int error = file_.open(folder, kIncludeFileName); error != 0) {
    return Outcome::check(FailureKind::Create,
                          platform::joinPath(outputDirectory, folder.failedEntry()), error);
  }
  labels_.begin(file_);
  return Outcome::success();
}

void IncludeFile::addLabel(std::size_t number) {
  labels_.add(file_, programLabel(number));
}

void IncludeFile::endLabelTable() {
  file_.write(kLineBreak);
}

void IncludeFile::addIncludeLine(std::size_t number, std::string_view name, bool last) {
  std::string line = programLabel(number);
  line += kIncludeDirective;
  line += kIncludePathPrefix;
  line += name;
  line += kIncludeClose;
  // The last line gets no line break, so the file ends at its closing quote.
  if (!last) {
    line += kLineBreak;
  }
  file_.write(line);
}

// The writes above go unchecked, so a failure among them surfaces here as a Write outcome.
Outcome IncludeFile::close() {
  return Outcome::check(FailureKind::Write, path_, file_.close());
}

} // namespace dravenik
