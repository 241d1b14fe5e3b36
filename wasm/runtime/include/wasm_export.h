/* The embedding interface of the WebAssembly runtime, shaped after WAMR's
 * wasm_export.h: runtime start, native registration, module load and unload,
 * instantiation, exec envs, lookup and calls, exceptions, memory access and
 * the exec-env budget bit with its start-up hook. Plain C, so that the script
 * host and natives written in C can use it. */
#ifndef ULVO_WASM_EXPORT_H
#define ULVO_WASM_EXPORT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct WASMModuleCommon;
struct WASMModuleInstanceCommon;
struct WASMExecEnv;
struct WASMMemoryInstance;
struct WASMFuncType;
struct WASMTableType;
struct WASMMemoryType;
struct WASMGlobalType;

typedef struct WASMModuleCommon* wasm_module_t;
typedef struct WASMModuleInstanceCommon* wasm_module_inst_t;
typedef void WASMFunctionInstanceCommon;
typedef WASMFunctionInstanceCommon* wasm_function_inst_t;
typedef struct WASMExecEnv* wasm_exec_env_t;
typedef struct WASMMemoryInstance* wasm_memory_inst_t;
typedef struct WASMFuncType* wasm_func_type_t;
typedef struct WASMTableType* wasm_table_type_t;
typedef struct WASMMemoryType* wasm_memory_type_t;
typedef struct WASMGlobalType* wasm_global_type_t;

typedef enum {
  Alloc_With_Pool = 0,
  Alloc_With_Allocator,
  Alloc_With_System_Allocator,
} mem_alloc_type_t;

typedef union MemAllocOption {
  struct {
    void* heap_buf;
    uint32_t heap_size;
  } pool;
  struct {
    void* malloc_func;
    void* realloc_func;
    void* free_func;
    void* user_data;
  } allocator;
} MemAllocOption;

/* One native function of an import module. signature is "(params)results"
 * over i I f F * ~ $, or null to skip the type check. A row with a null
 * func_ptr names the import without linking it: calling it fails. */
typedef struct NativeSymbol {
  const char* symbol;
  void* func_ptr;
  const char* signature;
  void* attachment;
} NativeSymbol;

typedef enum RunningMode {
  Mode_Interp = 1,
  Mode_Fast_JIT,
  Mode_LLVM_JIT,
  Mode_Multi_Tier_JIT,
} RunningMode;

typedef struct RuntimeInitArgs {
  mem_alloc_type_t mem_alloc_type;
  MemAllocOption mem_alloc_option;
  const char* native_module_name;
  NativeSymbol* native_symbols;
  uint32_t n_native_symbols;
  uint32_t max_thread_num;
  char ip_addr[128];
  int unused;
  int instance_port;
  uint32_t fast_jit_code_cache_size;
  uint32_t gc_heap_size;
  RunningMode running_mode;
  uint32_t llvm_jit_opt_level;
  uint32_t llvm_jit_size_level;
  uint32_t segue_flags;
  bool enable_linux_perf;
} RuntimeInitArgs;

typedef uint8_t wasm_valkind_t;
enum wasm_valkind_enum {
  WASM_I32,
  WASM_I64,
  WASM_F32,
  WASM_F64,
  WASM_V128,
  WASM_EXTERNREF = 128,
  WASM_FUNCREF,
};

typedef struct wasm_val_t {
  wasm_valkind_t kind;
  uint8_t _paddings[7];
  union {
    int32_t i32;
    int64_t i64;
    float f32;
    double f64;
    uintptr_t foreign;
  } of;
} wasm_val_t;

typedef enum {
  WASM_IMPORT_EXPORT_KIND_FUNC,
  WASM_IMPORT_EXPORT_KIND_TABLE,
  WASM_IMPORT_EXPORT_KIND_MEMORY,
  WASM_IMPORT_EXPORT_KIND_GLOBAL,
} wasm_import_export_kind_t;

typedef struct wasm_import_t {
  const char* module_name;
  const char* name;
  wasm_import_export_kind_t kind;
  bool linked;
  union {
    wasm_func_type_t func_type;
    wasm_table_type_t table_type;
    struct {
      wasm_memory_type_t memory_type;
    } memory;
    wasm_global_type_t global_type;
  } u;
} wasm_import_t;

typedef struct wasm_export_t {
  const char* name;
  wasm_import_export_kind_t kind;
  union {
    wasm_func_type_t func_type;
    wasm_table_type_t table_type;
    wasm_memory_type_t memory_type;
    wasm_global_type_t global_type;
  } u;
} wasm_export_t;

/* An exported global: its kind, mutability and the address of its value. */
typedef struct wasm_global_inst_t {
  wasm_valkind_t kind;
  bool is_mutable;
  void* global_data;
} wasm_global_inst_t;

typedef enum {
  INTERNAL_ERROR,
  MAX_SIZE_REACHED,
} enlarge_memory_error_reason_t;

typedef void (*enlarge_memory_error_callback_t)(uint32_t inc_page_count, uint64_t current_memory_size,
                                                uint32_t memory_index, enlarge_memory_error_reason_t failure_reason,
                                                wasm_module_inst_t instance, wasm_exec_env_t exec_env, void* user_data);

/* Start-up hook: called with active 1 before and 0 after the start-up
 * functions that instantiation runs on an exec env of its own. */
typedef int (*wasm_exec_env_hook_t)(wasm_exec_env_t exec_env, int32_t active, void* user_data);

/* Runtime */
bool wasm_runtime_init(void);
bool wasm_runtime_full_init(RuntimeInitArgs* init_args);
void wasm_runtime_destroy(void);
bool wasm_runtime_register_natives(const char* module_name, NativeSymbol* native_symbols, uint32_t n_native_symbols);
/* Raw natives are void f(wasm_exec_env_t, uint64_t *args): one 64-bit slot per
 * argument, the result written back into args[0]. */
bool wasm_runtime_register_natives_raw(const char* module_name, NativeSymbol* native_symbols,
                                       uint32_t n_native_symbols);
bool wasm_runtime_unregister_natives(const char* module_name, NativeSymbol* native_symbols);
void wasm_runtime_set_enlarge_mem_error_callback(const enlarge_memory_error_callback_t callback, void* user_data);

/* Modules. The runtime keeps its own copy of buf. */
wasm_module_t wasm_runtime_load(uint8_t* buf, uint32_t size, char* error_buf, uint32_t error_buf_size);
void wasm_runtime_unload(wasm_module_t module);
int32_t wasm_runtime_get_import_count(const wasm_module_t module);
void wasm_runtime_get_import_type(const wasm_module_t module, int32_t import_index, wasm_import_t* import_type);
int32_t wasm_runtime_get_export_count(const wasm_module_t module);
void wasm_runtime_get_export_type(const wasm_module_t module, int32_t export_index, wasm_export_t* export_type);
/* The bytes of the first custom section called name, or null. */
const uint8_t* wasm_runtime_get_custom_section(const wasm_module_t module, const char* name, uint32_t* len);

/* Function types as enumerated by imports and exports. */
uint32_t wasm_func_type_get_param_count(const wasm_func_type_t func_type);
wasm_valkind_t wasm_func_type_get_param_valkind(const wasm_func_type_t func_type, uint32_t param_index);
uint32_t wasm_func_type_get_result_count(const wasm_func_type_t func_type);
wasm_valkind_t wasm_func_type_get_result_valkind(const wasm_func_type_t func_type, uint32_t result_index);
wasm_valkind_t wasm_global_type_get_valkind(const wasm_global_type_t global_type);
bool wasm_global_type_get_mutable(const wasm_global_type_t global_type);

/* Instances */
wasm_module_inst_t wasm_runtime_instantiate(const wasm_module_t module, uint32_t default_stack_size,
                                            uint32_t host_managed_heap_size, char* error_buf, uint32_t error_buf_size);
void wasm_runtime_deinstantiate(wasm_module_inst_t module_inst);
wasm_module_t wasm_runtime_get_module(wasm_module_inst_t module_inst);
void wasm_runtime_set_custom_data(wasm_module_inst_t module_inst, void* custom_data);
void* wasm_runtime_get_custom_data(wasm_module_inst_t module_inst);
wasm_function_inst_t wasm_runtime_lookup_function(const wasm_module_inst_t module_inst, const char* name);
uint32_t wasm_func_get_param_count(const wasm_function_inst_t func_inst, const wasm_module_inst_t module_inst);
uint32_t wasm_func_get_result_count(const wasm_function_inst_t func_inst, const wasm_module_inst_t module_inst);
void wasm_func_get_param_types(const wasm_function_inst_t func_inst, const wasm_module_inst_t module_inst,
                               wasm_valkind_t* param_types);
void wasm_func_get_result_types(const wasm_function_inst_t func_inst, const wasm_module_inst_t module_inst,
                                wasm_valkind_t* result_types);
bool wasm_runtime_get_export_global_inst(const wasm_module_inst_t module_inst, const char* name,
                                         wasm_global_inst_t* global_inst);

/* Exec envs */
wasm_exec_env_t wasm_runtime_create_exec_env(wasm_module_inst_t module_inst, uint32_t stack_size);
void wasm_runtime_destroy_exec_env(wasm_exec_env_t exec_env);
wasm_module_inst_t wasm_runtime_get_module_inst(wasm_exec_env_t exec_env);
void wasm_runtime_set_user_data(wasm_exec_env_t exec_env, void* user_data);
void* wasm_runtime_get_user_data(wasm_exec_env_t exec_env);
/* The attachment of the native being called on exec_env. */
void* wasm_runtime_get_function_attachment(wasm_exec_env_t exec_env);

/* Leaf natives: a native row whose attachment is this address (compared as an
 * address only) is called without an interpreter frame of its own; while it
 * runs, the exec env's current frame stays the calling function's. It must
 * not depend on a frame of its own, and receives the marker as attachment. */
void* wasm_runtime_get_leaf_native_marker(void);

/* Calls. argv holds the argument cells and receives the result cells. */
bool wasm_runtime_call_wasm(wasm_exec_env_t exec_env, wasm_function_inst_t function, uint32_t argc, uint32_t argv[]);
/* Calls the function at element_index of the instance's table 0; its results
   come back in argv and must fit in argc cells. */
bool wasm_runtime_call_indirect(wasm_exec_env_t exec_env, uint32_t element_index, uint32_t argc, uint32_t argv[]);
bool wasm_runtime_call_wasm_a(wasm_exec_env_t exec_env, wasm_function_inst_t function, uint32_t num_results,
                              wasm_val_t results[], uint32_t num_args, wasm_val_t* args);

/* Exceptions: "Exception: %s", at most 127 characters. */
void wasm_runtime_set_exception(wasm_module_inst_t module_inst, const char* exception);
const char* wasm_runtime_get_exception(wasm_module_inst_t module_inst);
void wasm_runtime_clear_exception(wasm_module_inst_t module_inst);

/* Memory of the instance's default memory, in application offsets. */
bool wasm_runtime_validate_app_addr(wasm_module_inst_t module_inst, uint64_t app_offset, uint64_t size);
bool wasm_runtime_validate_app_str_addr(wasm_module_inst_t module_inst, uint64_t app_str_offset);
bool wasm_runtime_validate_native_addr(wasm_module_inst_t module_inst, void* native_ptr, uint64_t size);
void* wasm_runtime_addr_app_to_native(wasm_module_inst_t module_inst, uint64_t app_offset);
uint64_t wasm_runtime_addr_native_to_app(wasm_module_inst_t module_inst, void* native_ptr);
bool wasm_runtime_get_app_addr_range(wasm_module_inst_t module_inst, uint64_t app_offset, uint64_t* p_app_start_offset,
                                     uint64_t* p_app_end_offset);
bool wasm_runtime_get_native_addr_range(wasm_module_inst_t module_inst, uint8_t* native_ptr,
                                        uint8_t** p_native_start_addr, uint8_t** p_native_end_addr);
wasm_memory_inst_t wasm_runtime_get_default_memory(const wasm_module_inst_t module_inst);
uint64_t wasm_memory_get_cur_page_count(const wasm_memory_inst_t memory_inst);
uint64_t wasm_memory_get_max_page_count(const wasm_memory_inst_t memory_inst);
void* wasm_memory_get_base_address(const wasm_memory_inst_t memory_inst);
bool wasm_memory_enlarge(wasm_memory_inst_t memory_inst, uint64_t inc_page_count);
bool wasm_runtime_enlarge_memory(wasm_module_inst_t module_inst, uint64_t inc_page_count);

/* Execution budget: bit 0 of the exec env's suspend flags. */
void wasm_exec_env_set_budget_exceeded(wasm_exec_env_t exec_env);
void wasm_exec_env_clear_budget_exceeded(wasm_exec_env_t exec_env);
void wasm_runtime_set_exec_env_hook(wasm_exec_env_hook_t callback, void* user_data);
int wasm_runtime_call_exec_env_hook(wasm_exec_env_t exec_env, int32_t active);

#ifdef __cplusplus
}
#endif

#endif
