// wdk/sal.h - source annotations. They document direction and IRQL for the reader; the compiler
// here does not check them, so every annotation expands to nothing.
#pragma once

#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Reserved_
#define _Inout_
#define _Inout_opt_
#define _In_z_
#define _In_opt_z_
// The argument is dropped before the compiler proper sees it, so n may name a parameter declared
// later in the same list or be an expression such as *NumSignalProcessingModes.
#define _In_reads_(n)
#define _In_reads_opt_(n)
#define _In_reads_bytes_(n)
#define _In_reads_bytes_opt_(n)
#define _Out_writes_(n)
#define _Out_writes_opt_(n)
#define _Out_writes_bytes_(n)
#define _Out_writes_bytes_opt_(n)
// Two-argument forms need their own parameter lists, since the preprocessor rejects a call with
// the wrong number of arguments even when the expansion is empty.
#define _Out_writes_bytes_to_(n, m)
#define _Out_writes_to_(n, m)
#define _Inout_updates_(n)
#define _Inout_updates_bytes_(n)
#define _Outptr_
#define _Outptr_opt_
#define _Outptr_result_maybenull_
#define _Outptr_result_bytebuffer_(n)
#define _Deref_out_
#define _Ret_maybenull_
#define _Must_inspect_result_
#define _Success_(expr)
#define _Use_decl_annotations_
// The expression is discarded and never evaluated, so a side effect written inside it would not
// happen.
#define _Analysis_assume_(expr)
#define _Printf_format_string_
#define _Check_return_
#define _Pre_notnull_
#define _Post_invalid_
#define _Frees_ptr_
#define _Frees_ptr_opt_
// Both the condition and the nested annotation vanish. Commas inside the nested annotation's own
// parentheses do not split it into further arguments.
#define _When_(cond, anno)
#define _Field_size_(n)
#define _Field_size_bytes_(n)
#define _Field_size_opt_(n)
#define _Dispatch_type_(t)
#define _Function_class_(name)
#define _IRQL_requires_(irql)
// This may stand before a return type, as on PoRequestPowerIrp, where the empty expansion leaves
// an ordinary declaration. No IRQL check is made at run time either.
#define _IRQL_requires_max_(irql)
#define _IRQL_requires_min_(irql)
#define _IRQL_requires_same_
#define _IRQL_raises_(irql)
#define _IRQL_saves_
#define _IRQL_restores_
#define _IRQL_saves_global_(kind, param)
#define _IRQL_restores_global_(kind, param)
#define _IRQL_always_function_max_(irql)
#define _Requires_lock_held_(lock)
#define _Requires_lock_not_held_(lock)
#define _Acquires_lock_(lock)
#define _Releases_lock_(lock)
#define _Acquires_exclusive_lock_(lock)
#define _Releases_exclusive_lock_(lock)
#define _Kernel_float_saved_
#define _Kernel_float_restored_
#define _Kernel_float_used_
#define __drv_aliasesMem
#define __drv_allocatesMem(kind)
#define __drv_freesMem(kind)
#define __drv_maxIRQL(irql)
#define __drv_requiresIRQL(irql)
#define __drv_dispatchType(t)
