// Replaces the global allocation functions (operator new and delete, and where no sanitizer owns
// it, malloc and its kin) of the program that links this, so that a check can look at who
// allocates: while a hook is set, it hears of every allocation and free, called on the thread
// that made it, never for those the hook makes itself.
#pragma once

namespace alloccount {

// Its caller's frames start at frame kCallerFrame of a backtrace taken inside the hook.
using Hook = void (*)(bool allocation);
inline constexpr int kCallerFrame = 3;

void setHook(Hook hook); // null: off
// False where a sanitizer owns malloc (operator new is still seen).
bool seesMalloc();

} // namespace alloccount
