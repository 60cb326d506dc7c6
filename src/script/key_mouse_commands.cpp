// Not built yet: each entry answers the interpreter with an error.
#include "script/rexx_entry.h"

VORNA_ENTRY(VORNA_KEY) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

VORNA_ENTRY(VORNA_KEY_STRING) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

VORNA_ENTRY(VORNA_MOUSE) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

