// The start-up file: the settings a board's environment cannot carry to Quillet. Under an
// emulator such as dosemu2 a DOS batch file starts a host program with the emulator's own Linux
// environment and in the emulator's Linux directory, so "SET SYSTEM=" in the batch file never
// reaches it. The call names a host file instead, after the node number:
//
//   quillet 1 -f /srv/bbs/quillet.env
//
// The file is DOS or Unix text (CR LF or LF; a 0x1A byte ends it), one setting a line:
//
//   # a comment (also ";"); empty lines are passed over
//   SYSTEM=D:\BBS
//   DOSDRIVE_D=/srv/bbs
//   DOSCOM_NODE1=/dev/ttyS1
//   DIR=D:\BBS\NODE1
//
// NAME=VALUE, blanks around both taken away, nothing quoted; names in any case. The settings
// are the environment variables the programs read (SYSTEM, DOSDRIVE_<L>, DOSCOM<n>,
// DOSCOM_NODE<n>, FOSSIL_FD), each put in force over what the environment holds (the emulator's
// environment is not the sysop's choice); an empty value takes the variable away. DIR is the
// directory to run in (where quillet.<node> lies): a DOS path or a host path; by default the
// directory the file lies in. Relative host paths (DIR, DOSDRIVE_<L>) are taken from the
// file's directory. A later line of the same name wins.
//
// WEIGH_LIMIT is the most a run writes while weighing members (see the deep pass), in bytes or
// with K, M or G (1024, 1024^2, 1024^3) after the number; 0 or empty for the default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr char kWeighLimitSetting[] = "WEIGH_LIMIT";
// A byte count: decimal digits, then nothing or one of K, M, G (either case) for 1024, 1024^2
// or 1024^3 times; at most 2^64 - 1 in all. False, *bytes untouched, for anything else.
bool ParseByteCount(std::string_view text, uint64_t* bytes);

// The option that names the file, as the second argument; the file's name is the third.
constexpr char kStartFileOption[] = "-f";

// Does what the file says, when the second argument is the option; any other second argument
// is ignored, as before. False with the lines of the message for the local screen when the
// option has no file, the file can't be read, a line is bad, or DIR can't be entered. Must run
// before anything asks the host layer about drives or directories.
bool DoorReadStartFile(int argc, char** argv, std::vector<std::string>* message);

// The same for the file named (a host path), for a command line of another form. Lines whose
// name (in capitals) skip answers yes to are left to the caller, who reads them itself.
bool DoorReadStartFileAt(const std::string& file, std::vector<std::string>* message,
                         bool (*skip)(const std::string& name) = nullptr);

// Settings of the program's own that the start-up file also carries into the environment,
// as WEIGH_LIMIT: check answers -1 for a name that is none of them, otherwise whether the value
// is of the setting's form (false with the reason). Set before the file is read.
using DoorStartKeyCheck = int (*)(const std::string& name, std::string_view value,
                                  std::string* reason);
void DoorAcceptStartKeys(DoorStartKeyCheck check);

// Whether NAME=VALUE (the name in capitals, the value trimmed) is a setting of the start-up file
// with a value of its form; otherwise false with the reason, as a bad line is named.
bool DoorCheckStartSetting(const std::string& name, std::string_view value, std::string* reason);
