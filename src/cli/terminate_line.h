// What std::terminate writes before it ends the run, without the C++ runtime's demangler.
#pragma once

namespace cli {

// From now on std::terminate writes "terminate called after throwing an exception", with the line
// "  what():  " and the exception's own text for a standard exception, or "terminate called without an
// active exception", to standard error, and aborts. The C++ runtime's own handler also names the
// exception's type, for which it carries a demangler of 40 to 60 KB that would be mapped into every run.
void writeLineOnTerminate();

}  // namespace cli
