/* Guides the Notes sample application (examples/notes/) on a real X display:
 * selects its window by the title "Notes", focuses the entry field 101,
 * types a line, turns the notebook 200 to its second page and presses the
 * Save button 1001. The application reports each step to the guidance
 * engine (run vrn-monitor to see the reports).
 *
 *   regina examples/notes_guide.rexx [LIBRARY [TEXT]]
 *
 * LIBRARY is the library to load: its absolute path, or "vrnuser" (the
 * default) when libvrnuser.so is on the library search path. TEXT is the
 * line to type (default "Buy milk"). Every call's result is shown; the
 * script ends with 1 at the first step that fails.
 */
parse arg lib text
if lib = '' then lib = 'vrnuser'
if text = '' then text = 'Buy milk'

call RxFuncAdd 'VORNA_LOAD_FUNCS', lib, 'VORNA_LOAD_FUNCS'
call VORNA_LOAD_FUNCS

call step 'VORNA_SELECT_WINDOW', VORNA_SELECT_WINDOW('Notes', 5000)
call step 'VORNA_SET_FOCUS 101', VORNA_SET_FOCUS('101')
call step 'VORNA_KEY_STRING', VORNA_KEY_STRING(text)
call step 'VORNA_NOTEBOOK_SET_PAGE 200 2', VORNA_NOTEBOOK_SET_PAGE('200', 2)
call step 'VORNA_MOUSE 1001 CLICK1', VORNA_MOUSE('1001', 'CLICK1')
call VORNA_DROP_FUNCS
exit 0

/* Shows one call's result and stops the guide when it failed. */
step: procedure
  parse arg what, rc
  say left(what, 30) '->' rc
  if rc <> 0 then exit 1
  return
