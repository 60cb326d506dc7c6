/* Registers the VRNUSER package, waits a moment with it, and drops it again.
 *
 *   regina examples/package.rexx [LIBRARY]
 *
 * LIBRARY is the library to load: its absolute path, or the name "vrnuser"
 * (the default) when libvrnuser.so is on the library search path.
 */
parse arg lib
if lib = '' then lib = 'vrnuser'

rc = RxFuncAdd('VORNA_LOAD_FUNCS', lib, 'VORNA_LOAD_FUNCS')
say 'RxFuncAdd VORNA_LOAD_FUNCS    ->' rc
if rc <> 0 then do
  say 'cannot register VORNA_LOAD_FUNCS from' lib '(is the library on the search path?)'
  exit 1
end
say 'VORNA_LOAD_FUNCS()            ->' VORNA_LOAD_FUNCS()
say 'RxFuncQuery("VORNA_SLEEP")    ->' RxFuncQuery('VORNA_SLEEP') '(0: registered)'
say 'VORNA_SLEEP(250)              ->' VORNA_SLEEP(250)
say 'VORNA_SLEEP(-5)               ->' VORNA_SLEEP(-5) '(2: negative time)'
say 'VORNA_DROP_FUNCS()            ->' VORNA_DROP_FUNCS()
say 'RxFuncQuery("VORNA_SLEEP")    ->' RxFuncQuery('VORNA_SLEEP') '(1: not registered)'
exit 0
