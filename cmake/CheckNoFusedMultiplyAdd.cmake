# Fails when the core library holds a fused multiply-add: one rounding where the plain forms
# take two, so the vector forms and the plain ones would no longer agree to the bit. Run as a
# test with -DOBJDUMP=<objdump> -DLIBRARY=<library>.
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}: ${errors}")
endif()
# x86-64 (vfmadd…, vfnmsub…, vfmaddsub…) and AArch64 (fmadd, fmla, fcmla…) mnemonics.
set(fused ":[ \t]+(vfn?m(add|sub)[0-9]|vfm(addsub|subadd)[0-9]|fn?m(add|sub)[ \t]|fml[as][ \t]|fcmla[ \t])[^\n]*")
string(REGEX MATCHALL "[^\n]*${fused}" found "${listing}")
if(found)
    list(LENGTH found count)
    list(SUBLIST found 0 5 shown)
    string(REPLACE ";" "\n  " shown "${shown}")
    message(FATAL_ERROR "${count} fused multiply-adds in ${LIBRARY}, among them:\n  ${shown}")
endif()
