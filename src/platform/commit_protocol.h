#pragma once

// How a run puts its new files in place, all or none, and how the next run
// puts right what a killed one left: written once, over the few primitives
// that each host (and the tests' fake folder) gives on bare names inside
// the taken output folder.
//
// The folder at every instant, the same for every build, so that any build
// repairs what any other left:
//  1. the journal "dravenik.commit" is made, empty;
//  2. for each output, in the commit order (the include file last), what
//     stands at NAME gets the second name NAME.dravenik-old; where the file
//     cannot have one (no hard links on the file system, another user's
//     file, too many links) or is read-only (a mark that no host may lift
//     from a file that stays: a kill would lose it, and Windows replaces no
//     read-only file) it steps aside to that name instead, untouched, and
//     NAME is empty until step 3; where nothing stands, the empty marker
//     NAME.dravenik-none is made;
//  3. each new file NAME.dravenik-new is renamed over NAME, in the same order,
//     the old file's access carried just before and looked at once more
//     just after, at its saved name;
//  4. the journal becomes "dravenik.done": from here on the new set stands;
//  5. each new file whose old file is read-only becomes read-only, the
//     saved names and markers go, then "dravenik.done".
// A failing commit undoes its own recorded steps, last first, and never
// moves what it did not make; the journal goes last, and stays when a step
// of the undoing fails. The next run, finding the journal, rolls back from
// what the folder holds; finding "dravenik.done", finishes step 5. Either
// carries on past a failed step, reports the first, and keeps the journal
// for the run after it. Anything at these names that no run left (a
// folder, a non-empty journal or marker, a saved name or marker without a
// journal, both journals at once but as one file) stops the run before
// anything moves, as does an output this process could not move back
// (another user's file in a sticky folder) or a folder at an output's name;
// a journal that a live run holds is never a leftover. Both journals as one
// file are a host's move by a second name, killed before the first went:
// the journal is done. Once the folder is whole, what a killed run stepped
// aside for deletion (NAME.dravenik-gone-N of a name of the tool's own)
// goes too.

#include "constants.h"
#include "platform/raw_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravenik::platform {

/// What stands at a name, never following a link.
enum class EntryKind { Missing, File, Folder, Other };

/// One entry as look() sees it.
struct Entry {
  EntryKind kind = EntryKind::Missing;
  /// A regular file with no bytes.
  bool empty = false;
  /// A regular file marked read-only: Windows' attribute, or on POSIX no
  /// write permission for anyone (the same mark, as a shared folder shows it).
  bool readOnly = false;
  /// Which file it is, whatever its name: two names with equal ids are one file.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  /// This process may neither rename nor remove it: another user's entry in
  /// a folder that lets each user move only their own (the sticky bit).
  bool pinned = false;
};

/// True when first and second are names of one file.
inline bool sameFile(const Entry& first, const Entry& second) {
  return first.kind != EntryKind::Missing && second.kind != EntryKind::Missing &&
         first.volume == second.volume && first.index == second.index;
}

/// The primitives a host gives the commit, on bare names inside the taken
/// folder. Each returns 0 or an error code (the system's, or one of ours).
template <typename Host>
concept CommitHost = requires(Host& host, std::string_view name, std::string_view other,
                              Entry& entry, std::vector<std::string>& found) {
  /// What stands at name; a missing name is no error.
  { host.look(name, entry) } -> std::same_as<int>;
  /// Makes the empty file name, never over anything (EEXIST) and never
  /// through a link.
  { host.makeMarker(name) } -> std::same_as<int>;
  /// Gives what stands at name the second name other, never over anything
  /// (EEXIST); kErrorNoSecondName when this entry cannot have one here.
  { host.secondName(name, other) } -> std::same_as<int>;
  /// Renames name to other only while other is free (EEXIST).
  { host.moveAside(name, other) } -> std::same_as<int>;
  /// Renames name over whatever file stands at other.
  { host.replace(name, other) } -> std::same_as<int>;
  /// Removes the tool's own entry name; a missing name is no error.
  { host.remove(name) } -> std::same_as<int>;
  /// Keeps what stands at name from being held by others until release().
  { host.hold(name) } -> std::same_as<int>;
  { host.release(name) } -> std::same_as<void>;
  /// Carries the old file's access as it is now onto the new file, never
  /// wider: just before the new file other (a staging name) replaces the
  /// old file name, and once more once it has, from the old file's saved
  /// name to the new one at the output's name.
  { host.keepAccess(name, other) } -> std::same_as<int>;
  /// Marks the regular file at name read-only (as look() tells it), never
  /// through a link.
  { host.markReadOnly(name) } -> std::same_as<int>;
  /// Appends to found every name in the folder that contains name.
  { host.namesWith(name, found) } -> std::same_as<int>;
  /// The journal: made new as name (EEXIST when taken), found as name after
  /// a killed run (ENOENT when a live run has just removed it), renamed to
  /// other only while that is free, and removed.
  { host.beginJournal(name) } -> std::same_as<int>;
  { host.adoptJournal(name) } -> std::same_as<int>;
  { host.markDone(name, other) } -> std::same_as<int>;
  { host.endJournal(name) } -> std::same_as<int>;
};

namespace commit {

/// Every output, in the order the commit moves them: the include file,
/// which names all the others, last.
inline constexpr std::array<std::string_view, 4> kOrder = {
    kSourceTextFileName, kOffsetTableFileName, kNameListFileName, kIncludeFileName};

inline std::string withSuffix(std::string_view name, std::string_view suffix) {
  std::string result(name);
  result += suffix;
  return result;
}

/// Notes the first failure and the entry it concerns; later ones are
/// carried on past.
struct FirstFailure {
  int error = 0;
  std::string entry;
  void note(int failure, std::string_view concerns) {
    if (failure != 0 && error == 0) {
      error = failure;
      entry = concerns;
    }
  }
};

/// One output's way into place during a commit, as far as it went.
struct Step {
  std::string_view name;
  bool held = false;
  /// The old file has its second name (linked) or stands only there (aside).
  bool linked = false;
  bool aside = false;
  /// The old file is read-only: so is the new one, once the set stands.
  bool readOnly = false;
  /// The marker was made (or its making failed after it may have been).
  bool marker = false;
  /// The new file stands at name.
  bool moved = false;
};

/// Undoes the recorded steps, last first: old files go back, new files that
/// took an empty name go, then the saved names and markers, then the
/// journal, which stays when anything before it failed.
template <CommitHost Host> int rollBack(Host& host, std::vector<Step>& steps) {
  FirstFailure first;
  for (Step& step : steps) {
    if (step.held) {
      host.release(step.name);
      step.held = false;
    }
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const std::string saved = withSuffix(step->name, kSavedSuffix);
    if (step->linked || step->aside) {
      // The old file back at its name: over the new one, into the empty
      // name it stepped aside from, or, when it never left, its second name goes.
      int error = 0;
      if (step->moved) {
        error = host.replace(saved, step->name);
      } else if (step->aside) {
        error = host.moveAside(saved, step->name);
      } else {
        error = host.remove(saved);
      }
      first.note(error, step->name);
      if (error == 0) {
        step->linked = step->aside = step->moved = false;
      }
    } else if (step->moved) {
      const int error = host.remove(step->name);
      first.note(error, step->name);
      step->moved = error != 0;
    }
    if (step->marker && !step->moved) {
      const std::string marker = withSuffix(step->name, kAbsentSuffix);
      const int error = host.remove(marker);
      first.note(error, marker);
      step->marker = error != 0;
    }
  }
  if (first.error == 0) {
    first.note(host.endJournal(kCommitJournalName), kCommitJournalName);
  }
  return first.error;
}

/// What a killed run left at the reserved names of one output.
struct Leftover {
  std::string_view name;
  Entry saved;
  Entry marker;
};

/// Looks at name for the repair: anything but what a run leaves there (a
/// file; empty where empty says so) stops it.
template <CommitHost Host>
int lookReserved(Host& host, std::string_view name, bool empty, Entry& entry, FirstFailure& first) {
  const int error = host.look(name, entry);
  if (error != 0) {
    first.note(error, name);
    return error;
  }
  const bool ours = entry.kind == EntryKind::Missing ||
                    (entry.kind == EntryKind::File && (!empty || entry.empty)) ||
                    // What stood at an output name is saved as itself, a link included.
                    (!empty && entry.kind == EntryKind::Other);
  if (!ours) {
    first.note(kErrorReservedName, name);
    return kErrorReservedName;
  }
  return 0;
}

/// Rolls back, from what the folder holds, a commit that a killed run left
/// under its journal: a saved name that is the file at its name only goes;
/// one that is another goes back there; a marker whose new file has moved
/// (its staging name is empty) takes that file away.
template <CommitHost Host>
void rollBackFound(Host& host, const std::array<Leftover, kOrder.size()>& leftovers,
                   FirstFailure& first) {
  for (auto left = leftovers.rbegin(); left != leftovers.rend(); ++left) {
    const std::string saved = withSuffix(left->name, kSavedSuffix);
    const std::string marker = withSuffix(left->name, kAbsentSuffix);
    Entry current;
    if (const int error = host.look(left->name, current); error != 0) {
      first.note(error, left->name);
      continue;
    }
    if (left->saved.kind != EntryKind::Missing) {
      first.note(sameFile(current, left->saved) ? host.remove(saved)
                                                : host.replace(saved, left->name),
                 left->name);
    }
    if (left->marker.kind != EntryKind::Missing) {
      Entry staged;
      int error = host.look(withSuffix(left->name, kStagingSuffix), staged);
      if (error == 0 && staged.kind == EntryKind::Missing && current.kind == EntryKind::File) {
        error = host.remove(left->name);
      }
      first.note(error, left->name);
      if (error == 0) {
        first.note(host.remove(marker), marker);
      }
    }
  }
}

/// Marks the new file at name read-only, as its old file was, unless it is already.
template <CommitHost Host> int markReadOnly(Host& host, std::string_view name) {
  Entry entry;
  int error = host.look(name, entry);
  if (error == 0 && entry.kind == EntryKind::File && !entry.readOnly) {
    error = host.markReadOnly(name);
  }
  return error;
}

/// True when name is NAME.dravenik-gone-N of a name that the tool gives its own entries.
inline bool isGoneName(std::string_view name) {
  const std::size_t at = name.rfind(kGoneInfix);
  if (at == std::string_view::npos) {
    return false;
  }
  const std::string_view number = name.substr(at + kGoneInfix.size());
  const std::string_view own = name.substr(0, at);
  const bool numbered = !number.empty() && std::all_of(number.begin(), number.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  const bool ours =
      own == kCommitJournalName || own == kCommitDoneName ||
      std::any_of(kOrder.begin(), kOrder.end(), [&](std::string_view output) {
        const std::string_view form = own.substr(std::min(output.size(), own.size()));
        return own.starts_with(output) && (form.empty() || form == kStagingSuffix ||
                                           form == kSavedSuffix || form == kAbsentSuffix);
      });
  return numbered && ours;
}

/// Removes what killed runs stepped aside for deletion; what cannot go now,
/// a later run removes.
template <CommitHost Host> void removeGone(Host& host) {
  std::vector<std::string> names;
  if (host.namesWith(kGoneInfix, names) != 0) {
    return;
  }
  for (const std::string& name : names) {
    if (isGoneName(name)) {
      static_cast<void>(host.remove(name));
    }
  }
}

/// Finishes step 5 of a commit whose new set stands, from what the folder holds.
template <CommitHost Host> void finish(Host& host, FirstFailure& first) {
  for (const std::string_view name : kOrder) {
    const std::string saved = withSuffix(name, kSavedSuffix);
    const std::string marker = withSuffix(name, kAbsentSuffix);
    Entry entry;
    int error = host.look(saved, entry);
    if (error == 0 && entry.kind != EntryKind::Missing) {
      error = entry.readOnly ? markReadOnly(host, name) : 0;
      if (error == 0) {
        error = host.remove(saved);
      }
    }
    first.note(error, saved);
    first.note(host.remove(marker), marker);
  }
}

} // namespace commit

/// Brings the folder back to one complete set after a run that was killed
/// in its commit, or stops at an entry that no run left, touching nothing.
/// Returns 0 or the first error; failed names the entry it concerns.
template <CommitHost Host> int repair(Host& host, std::string& failed) {
  using namespace commit;
  FirstFailure first;
  Entry journal;
  Entry done;
  // Everything is looked at before anything moves: what is not ours stays.
  for (bool adopted = false;;) {
    if (lookReserved(host, kCommitJournalName, true, journal, first) != 0 ||
        lookReserved(host, kCommitDoneName, true, done, first) != 0) {
      failed = first.entry;
      return first.error;
    }
    // No run leaves both; but a live run's journal may become done between
    // the two looks, so that is asked first.
    if (adopted && journal.kind != EntryKind::Missing && done.kind != EntryKind::Missing) {
      if (!sameFile(journal, done)) {
        failed = kCommitDoneName;
        return kErrorReservedName;
      }
      // Marked done by a second name, killed before the first went.
      if (const int error = host.remove(kCommitJournalName); error != 0) {
        failed = kCommitJournalName;
        return error;
      }
      journal = Entry{};
    }
    const bool found = journal.kind != EntryKind::Missing || done.kind != EntryKind::Missing;
    if (!found || adopted) {
      break;
    }
    // A run that still holds its journal is alive: its commit is its own.
    const std::string_view name =
        journal.kind != EntryKind::Missing ? kCommitJournalName : kCommitDoneName;
    const int error = host.adoptJournal(name);
    if (error != 0 && error != ENOENT) {
      failed = error == kErrorDirectoryInUse ? std::string(kIncludeFileName) : std::string(name);
      return error;
    }
    // When it has just gone, what stands now is final, unless the journal
    // became done meanwhile: that one is adopted in turn.
    adopted = error == 0 || name == kCommitDoneName;
  }
  std::array<Leftover, kOrder.size()> leftovers;
  const bool committed = journal.kind != EntryKind::Missing || done.kind != EntryKind::Missing;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    Leftover& left = leftovers[i];
    left.name = kOrder[i];
    const std::string saved = withSuffix(left.name, kSavedSuffix);
    const std::string marker = withSuffix(left.name, kAbsentSuffix);
    if (lookReserved(host, saved, false, left.saved, first) != 0 ||
        lookReserved(host, marker, true, left.marker, first) != 0) {
      failed = first.entry;
      return first.error;
    }
    // Without a journal, or both for one name, no run left them.
    const bool savedStands = left.saved.kind != EntryKind::Missing;
    const bool markerStands = left.marker.kind != EntryKind::Missing;
    if ((savedStands || markerStands) && (!committed || (savedStands && markerStands))) {
      failed = markerStands ? marker : saved;
      return kErrorReservedName;
    }
  }
  if (!committed) {
    removeGone(host);
    return 0;
  }
  if (journal.kind != EntryKind::Missing) {
    rollBackFound(host, leftovers, first);
  } else {
    finish(host, first);
  }
  const std::string_view name =
      journal.kind != EntryKind::Missing ? kCommitJournalName : kCommitDoneName;
  if (first.error == 0) {
    first.note(host.endJournal(name), name);
  }
  if (first.error == 0) {
    removeGone(host);
  }
  failed = first.entry;
  return first.error;
}

/// Removes the new files that killed runs left at the staging names, but
/// keep's (a host's own use of that name); what cannot go now shows, named,
/// when the run makes that file again.
template <CommitHost Host> void removeStaged(Host& host, std::string_view keep = {}) {
  for (const std::string_view name : commit::kOrder) {
    if (name != keep) {
      static_cast<void>(host.remove(commit::withSuffix(name, kStagingSuffix)));
    }
  }
}

/// Puts the new file NAME.dravenik-new of each name in made in place as
/// NAME, all or none (see the top of this file). Returns 0 once the new set
/// stands, even when its clean-up is left to the next run; else the error,
/// with the old set back or the journal left for the next run to restore
/// it. failed names the entry the failure concerns.
template <CommitHost Host>
int commitFiles(Host& host, std::span<const std::string> made, std::string& failed) {
  using namespace commit;
  // The outputs in their order; any other name (a test's) before them.
  std::vector<Step> steps;
  for (const std::string& name : made) {
    if (std::find(kOrder.begin(), kOrder.end(), name) == kOrder.end()) {
      steps.push_back(Step{name});
    }
  }
  for (const std::string_view name : kOrder) {
    if (std::find(made.begin(), made.end(), name) != made.end()) {
      steps.push_back(Step{name});
    }
  }
  // The obstacles known before anything moves: a folder at a name, and an
  // entry this process could neither replace nor, once it has a second
  // name, take that name from again.
  for (const Step& step : steps) {
    Entry entry;
    int error = host.look(step.name, entry);
    if (error == 0 && entry.kind == EntryKind::Folder) {
      error = EISDIR;
    } else if (error == 0 && entry.pinned) {
      error = kErrorOthersEntry;
    }
    if (error != 0) {
      failed = step.name;
      return error;
    }
  }
  if (const int error = host.beginJournal(kCommitJournalName); error != 0) {
    failed = kCommitJournalName;
    if (error != EEXIST) {
      host.endJournal(kCommitJournalName); // whatever a failure half made
    }
    return error == EEXIST ? kErrorReservedName : error;
  }
  auto fail = [&](int error, std::string_view entry) {
    failed = entry;
    rollBack(host, steps);
    return error;
  };
  for (Step& step : steps) {
    const std::string saved = withSuffix(step.name, kSavedSuffix);
    const std::string marker = withSuffix(step.name, kAbsentSuffix);
    Entry entry;
    if (const int error = host.look(step.name, entry); error != 0) {
      return fail(error, step.name);
    }
    if (entry.kind == EntryKind::Missing) {
      const int error = host.makeMarker(marker);
      // Unless it was taken, a failed making may have left the marker: it
      // is ours to remove.
      step.marker = error != EEXIST;
      if (error != 0) {
        return error == EEXIST ? fail(kErrorReservedName, marker) : fail(error, step.name);
      }
      continue;
    }
    if (const int error = host.hold(step.name); error != 0) {
      return fail(error, step.name);
    }
    step.held = true;
    step.readOnly = entry.readOnly;
    int error = entry.readOnly ? kErrorNoSecondName : host.secondName(step.name, saved);
    if (error == kErrorNoSecondName) {
      error = host.moveAside(step.name, saved);
      step.aside = error == 0;
    } else {
      step.linked = error == 0;
    }
    if (error != 0) {
      return error == EEXIST ? fail(kErrorReservedName, saved) : fail(error, step.name);
    }
  }
  for (Step& step : steps) {
    const std::string staged = withSuffix(step.name, kStagingSuffix);
    if (step.held) {
      host.release(step.name);
      step.held = false;
    }
    const std::string saved = withSuffix(step.name, kSavedSuffix);
    int error = 0;
    if (step.linked || step.aside) {
      error = host.keepAccess(step.aside ? saved : std::string(step.name), staged);
    }
    if (error == 0) {
      error = host.replace(staged, step.name);
    }
    if (error != 0) {
      return fail(error, step.name);
    }
    step.moved = true;
    // Narrowed between that look and the rename, the old file still shows
    // it at its saved name: the new one, now at the name, follows.
    if (step.linked || step.aside) {
      if (const int late = host.keepAccess(saved, step.name); late != 0) {
        return fail(late, step.name);
      }
    }
  }
  if (const int error = host.markDone(kCommitJournalName, kCommitDoneName); error != 0) {
    return error == EEXIST ? fail(kErrorReservedName, kCommitDoneName)
                           : fail(error, kCommitJournalName);
  }
  // The new set stands. Only what this run made goes; what cannot go now,
  // the next run clears, finding the journal.
  bool cleared = true;
  for (const Step& step : steps) {
    int error = 0;
    if (step.linked || step.aside) {
      const std::string saved = withSuffix(step.name, kSavedSuffix);
      error = step.readOnly ? host.markReadOnly(step.name) : 0;
      if (error == 0) {
        error = host.remove(saved);
      }
    } else if (step.marker) {
      error = host.remove(withSuffix(step.name, kAbsentSuffix));
    }
    cleared = cleared && error == 0;
  }
  if (cleared) {
    static_cast<void>(host.endJournal(kCommitDoneName));
  }
  return 0;
}

} // namespace dravenik::platform
