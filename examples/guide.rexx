/* A guidance script: leads through saving a note in the editor: selects the
 * editor's window, focuses its text field, turns its options notebook, types
 * a line, presses ctrl-s, clicks Save, and waits for the help window.
 *
 *   regina examples/guide.rexx [LIBRARY]
 *   vrn-dryrun examples/desktop.json examples/guide.rexx
 *
 * LIBRARY is the library to load: its absolute path, or the name "vrnuser"
 * when libvrnuser.so is on the library search path. Under vrn-dryrun the
 * library the tool runs with is in VRN_LIBRARY and is taken by default.
 */
parse arg lib
if lib = '' then lib = value('VRN_LIBRARY',, 'ENVIRONMENT')
if lib = '' then lib = 'vrnuser'

call RxFuncAdd 'VORNA_LOAD_FUNCS', lib, 'VORNA_LOAD_FUNCS'
if VORNA_LOAD_FUNCS() <> 0 then do
  say 'guide: the package could not be loaded from' lib
  exit 1
end

/* The editor's title carries the document name and, from its title bar, a
 * state word: "Editor - notes.txt - Modified". */
rc = VORNA_SELECT_WINDOW('Editor - *.txt*', 3000)
if rc <> 0 then do
  say 'guide: no editor window (' || rc || ')'
  exit 1
end
say 'guide: editor selected'

/* The text field, ID 101. */
if VORNA_SET_FOCUS('101') <> 0 then do
  say 'guide: no text field'
  exit 1
end
say 'guide: text field has the focus'

/* The options notebook (ID 200): the page whose window has ID 302, the fonts
 * page, which the editor only builds when it is first shown. */
rc = VORNA_NOTEBOOK_SET_INFOPAGE('200', 302)
say 'guide: fonts page' word('shown not-found no-such-page', rc + 1)

/* Back to the first page; its "wrap" control is now visible. */
call VORNA_NOTEBOOK_SET_PAGE '200', 1
say 'guide: wrap option' word('focused missing', VORNA_SET_FOCUS('401') + 1)

/* Back in the text field: type a line, save with ctrl-s, and press the Save
 * button (ID 1001) for good measure. */
call VORNA_SET_FOCUS '101'
say 'guide: typed' word('yes no', (VORNA_KEY_STRING('Hello, world') <> 0) + 1)
say 'guide: ctrl-s' word('pressed refused', (VORNA_KEY('ctrl-s') <> 0) + 1)
say 'guide: Save button' word('clicked missing', (VORNA_MOUSE('1001', 'CLICK1') <> 0) + 1)

/* The help window opens a little later: wait for it. */
say 'guide: help window' word('found missing', (VORNA_SELECT_WINDOW('Help*', 2000) <> 0) + 1)

call VORNA_DROP_WINDOW
call VORNA_DROP_FUNCS
exit 0
