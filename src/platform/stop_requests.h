#pragma once

namespace dravenik::platform {

/// Makes the process fit to run unattended: standard descriptors that are
/// closed are opened on the null device (so no file of the run takes them),
/// a console or file-size limit that went away reports a failed write
/// instead of killing the process, and a stop request (interrupt, terminate,
/// hang-up; Ctrl-C, Ctrl-Break and a closing console on Windows) is noted
/// and cuts short a wait on a console or a file, to be acted on where the
/// run chooses.
void prepareProcess();
/// True when a stop request is waiting.
bool stopRequested();
/// Ends the process the way the waiting stop request would have, had it not
/// been noted; returns only when none is waiting.
void actOnStopRequest();

} // namespace dravenik::platform
