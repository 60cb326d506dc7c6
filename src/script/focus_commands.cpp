// Not built yet: each entry answers the interpreter with an error.
#include "script/rexx_entry.h"

VORNA_ENTRY(VORNA_SET_FOCUS) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

VORNA_ENTRY(VORNA_NOTEBOOK_SET_PAGE) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

VORNA_ENTRY(VORNA_NOTEBOOK_SET_INFOPAGE) { (void)argc; (void)argv; (void)retstr; return vrn::script::kIncorrectCall; }

