// The editor's nine questions in the order they are asked: the prompt exactly as shown, and
// what the answer means and takes, for --help.
#pragma once

#include <string_view>

struct Question {
  const char* prompt;  // written without a line end; the answer follows on the same line
  const char* help;    // lines of --help under the question, each ending in a line end
};

inline constexpr Question kQuestions[9] = {
    {"* Put add in files? >: ",
     "     One key, Y or N: add the board's advertisement to every upload (a template from\n"
     "     the advertisement list, its macros filled in; see quillet(5)).\n"},
    {"* Use Random Addfilenames? >: ",
     "     One key, Y or N: give the built advertisement a random name such as 48213907.615,\n"
     "     made in the directory Quillet starts in, so that other boards can't strip it by\n"
     "     name. N: it keeps its template's name and is made in the work directory.\n"},
    {"* Filename+Path for AddfileList >: ",
     "     A path of up to 60 characters: the advertisement list, a count line and then one\n"
     "     template path per line. A relative path is taken from the start directory.\n"},
    {"* Strip adds from files? >: ",
     "     One key, Y or N: delete every member of an uploaded ZIP or LZH archive whose name\n"
     "     is in the strip list. Deep mode runs only when this is Y.\n"},
    {"* Filename+Path for StripfileList >: ",
     "     A path of up to 60 characters: the strip list, one member name per line. A\n"
     "     relative path is taken from the start directory.\n"},
    {"* Deepmode analyze for adds? >: ",
     "     One key, Y or N: after the strip pass, extract every member into the work\n"
     "     directory and weigh its share of printable characters (the next two answers).\n"},
    {"* Ascii-percentage to delete files >: ",
     "     A whole number, 0 to 100 (kept modulo 256): a member at or above this share of\n"
     "     printable characters is deleted. 0 deletes every member weighed; 101 and more\n"
     "     delete nothing.\n"},
    {"* Ascii-percentage to log files >: ",
     "     A whole number, 0 to 100: a member above this share (and below the one above) is\n"
     "     written to the log and kept. 100 and more log nothing.\n"},
    {"* Filename+Path for Logfile >: ",
     "     A path of up to 60 characters: the deep-mode log, one line per deleted or logged\n"
     "     member. A relative path is taken from the work directory.\n"},
};

// The question's words without the leading "* " and the closing " >: ", as --show names it.
inline std::string_view QuestionLabel(const Question& q) {
  std::string_view p = q.prompt;
  p.remove_prefix(2);
  p.remove_suffix(4);
  return p;
}
