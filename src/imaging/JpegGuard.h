#pragma once

// How the codec meets libjpeg's error handling; shared by the decoder, the encoder and the
// two-thread progressive decode.

#include <csetjmp>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace quillmere {

// libjpeg reports a fatal error by calling error_exit, which must not return. Ours records the
// message code and libjpeg's text for it in the manager (one per codec object, so threads never
// share it) and jumps back into Guarded(); the caller then throws. The only frames a jump
// crosses are libjpeg's own and the capture-only lambda handed to Guarded(), so it never skips a
// C++ destructor.
struct ErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  int code;
  char message[JMSG_LENGTH_MAX];
  int warningCount;
  char firstWarning[JMSG_LENGTH_MAX];
};

// Sets errors up as libjpeg's standard manager whose fatal errors jump back into Guarded(), whose
// warnings are counted (the first one's text kept) and which never prints.
void InitErrorManager(ErrorManager& errors);

// Runs call(), which must only call libjpeg and create no object with a destructor.
// Returns false when libjpeg raised an error (its code is then in errors.code).
template <typename Call>
bool Guarded(ErrorManager& errors, const Call& call) {
  if (setjmp(errors.jump) != 0) return false;
  call();
  return true;
}

}  // namespace quillmere
