// Not built yet: each entry answers the interpreter with an error.
#include "script/rexx_entry.h"

VORNA_ENTRY(VORNA_SELECT_WINDOW) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

VORNA_ENTRY(VORNA_DROP_WINDOW) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

