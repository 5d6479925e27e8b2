#pragma once

namespace kelmora {

// Windows: a program built for the window system starts without standard
// streams, even when it is started from a console (cmd.exe, PowerShell):
// --help, --version, SOUNDKARTE --liste and the station log would go
// nowhere. If stdout or stderr has no handle, this attaches the program to
// the console of the process that started it, if there is one, and gives
// each missing stream to that console; a stream redirected to a file or a
// pipe stays as it is. Started by a double-click there is no such console
// and nothing changes.
//
// Attached, the program also gets that console's control events (Ctrl+C,
// Ctrl+Break, the console window closed): exit_signals ends it on them the
// ordinary way.
//
// To be called first in main, before anything is written.
void use_parent_console();

} // namespace kelmora
