/* Drives a real X application: selects the window of a terminal by its
 * title, gives it the focus and types into it.
 *
 *   regina examples/x11_guide.rexx [LIBRARY [TITLE]]
 *
 * Run it on an X display (DISPLAY set) or a Wayland desktop of the wlroots
 * family (WAYLAND_DISPLAY set), with a terminal titled TITLE open (default
 * "vrn-demo-terminal"), for example:
 *   xterm -T vrn-demo-terminal -e cat &      (X)
 *   foot -T vrn-demo-terminal cat &          (Wayland)
 * LIBRARY is the library to load: its absolute path, or "vrnuser" (the
 * default) when libvrnuser.so is on the library search path.
 */
parse arg lib title
if lib = '' then lib = 'vrnuser'
if title = '' then title = 'vrn-demo-terminal'

call RxFuncAdd 'VORNA_LOAD_FUNCS', lib, 'VORNA_LOAD_FUNCS'
call VORNA_LOAD_FUNCS

rc = VORNA_SELECT_WINDOW(title, 5000)   /* wait up to 5 s for it */
say 'VORNA_SELECT_WINDOW ->' rc '(0: selected)'
if rc <> 0 then exit 1
say 'VORNA_SET_FOCUS     ->' VORNA_SET_FOCUS()
say 'VORNA_KEY_STRING    ->' VORNA_KEY_STRING('Hello from REXX, 1+1=2!')
say 'VORNA_KEY           ->' VORNA_KEY('enter')
say 'VORNA_KEY_STRING    ->' VORNA_KEY_STRING('Grüße, €5')
say 'VORNA_KEY           ->' VORNA_KEY('enter')
call VORNA_DROP_FUNCS
exit 0
