// The After Effects effect interface as this plug-in uses it: commands, the
// in/out data, parameter definitions, effect worlds, the arbitrary-data extra,
// the host callbacks and the three suites (PF Param Utils 3, PF Utility 4,
// MediaCore Sequence Info 1). Declared here from the documented names; only
// host_adapter.cpp reads or writes their fields.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint8_t A_u_char;
typedef double PF_FpLong;
typedef int32_t PF_ParamIndex;
// A pointer to a pointer, because the host owns the block; go through host_lock_handle to reach
// the data.
typedef void** PF_Handle;
typedef struct _PF_ProgPtr* PF_ProgPtr;
typedef int32_t PF_Boolean;

// The host sends these numbers, so they are fixed by its binary interface. The gaps must stay:
// renumbering would make the dispatcher run the wrong handler.
enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
};

enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Interrupt_CANCEL = 517,
};

// Bits to be combined with OR. The OutFlag2 value goes into out_flags2 and the others into
// out_flags; the two words are separate sets, so a bit does not carry its meaning across.
enum {
  PF_OutFlag_NON_PARAM_VARY = 0x4,
  PF_OutFlag_I_EXPAND_BUFFER = 0x200,
  PF_OutFlag_REFRESH_UI = 0x20000,
  PF_OutFlag_FORCE_RERENDER = 0x400000,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x4000000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x8000000,
};

enum PF_Stage { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA, PF_Stage_BETA, PF_Stage_RELEASE };
// Packs the build into 9 bits, the stage into 2, bug and minor into 4 each, with major above them.
// Version 1.2.3, release, build 4 gives 524288 + 65536 + 6144 + 1536 + 4 = 597508. A minor or bug
// above 15, or a build above 511, would spill into the next field.
#define PF_VERSION(major, minor, bug, stage, build) \
  (((major) << 19) | ((minor) << 15) | ((bug) << 11) | ((stage) << 9) | (build))

enum {
  PF_Param_LAYER = 0,
  PF_Param_CHECKBOX = 4,
  PF_Param_POPUP = 7,
  PF_Param_ARBITRARY_DATA = 8,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_BUTTON = 17,
};

// These bits go into PF_ParamDef.flags, while the PF_PUI bits below go into ui_flags.
enum {
  PF_ParamFlag_CANNOT_TIME_VARY = 2,
  PF_ParamFlag_SUPERVISE = 64,
};
enum {
  PF_PUI_NO_ECW_UI = 8,
  PF_PUI_DISABLED = 32,
  PF_PUI_INVISIBLE = 512,
};
enum { PF_ChangeFlag_CHANGED_VALUE = 1 };
enum { PF_ValueDisplayFlag_PIXEL = 2 };

enum {
  PF_Arbitrary_NEW_FUNC = 0,
  PF_Arbitrary_DISPOSE_FUNC = 1,
  PF_Arbitrary_COPY_FUNC = 2,
  PF_Arbitrary_FLAT_SIZE_FUNC = 3,
  PF_Arbitrary_FLATTEN_FUNC = 4,
  PF_Arbitrary_UNFLATTEN_FUNC = 5,
  PF_Arbitrary_INTERP_FUNC = 6,
  PF_Arbitrary_COMPARE_FUNC = 7,
  PF_Arbitrary_PRINT_SIZE_FUNC = 8,
  PF_Arbitrary_PRINT_FUNC = 9,
  PF_Arbitrary_SCAN_FUNC = 10,
};
enum { PF_ArbCompare_EQUAL = 0, PF_ArbCompare_LESS = 1, PF_ArbCompare_MORE = 2, PF_ArbCompare_NOT_EQUAL = 3 };

enum { PF_PlatData_MAIN_WND = 0 };

// The value is num / den, so half resolution is 1 over 2. The denominator is unsigned, so cast
// before mixing it with a negative num in integer arithmetic.
typedef struct PF_RationalScale {
  A_long num;
  A_u_long den;
} PF_RationalScale;

// Vertical comes first; a positional initialiser written as x, y compiles but swaps the axes.
typedef struct PF_Point {
  A_short v, h;
} PF_Point;

// Alpha is the first byte in memory, so opaque red is 255, 255, 0, 0.
typedef struct PF_Pixel {
  A_u_char alpha, red, green, blue;
} PF_Pixel;

typedef struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  A_long world_flags;
  PF_Pixel* data;  // first row; rows are rowbytes apart
  // Counted in bytes, not pixels. Row y starts y * rowbytes bytes after data, so step through a
  // byte pointer; rows may carry padding, and width * 4 is not a substitute.
  A_long rowbytes;
  A_long width;
  A_long height;
} PF_LayerDef, PF_EffectWorld;

typedef struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  PF_Handle dephault;
  PF_Handle value;
  void* refconPV;
} PF_ArbitraryDef;

// Choices count from 1: for the names "A|B|C", num_choices is 3 and a value of 2 means B.
typedef struct PF_PopupDef {
  A_long value;
  A_short num_choices;
  A_short dephault;
  const char* namesptr;  // entries separated by '|'
} PF_PopupDef;

typedef struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  char value_desc[32];
  // The valid pair bounds the values the parameter accepts; the slider pair only bounds what
  // dragging reaches, so it can be narrower.
  float valid_min, valid_max;
  float slider_min, slider_max;
  // A float, while value is a double: a default of 0.1 comes back slightly off 0.1, so do not
  // compare the two for exact equality.
  float dephault;
  A_short precision;
  A_short display_flags;
} PF_FloatSliderDef;

typedef struct PF_CheckBoxDef {
  A_long value;
  A_long dephault;
  const char* nameptr;
} PF_CheckBoxDef;

typedef struct PF_ButtonDef {
  const char* namesptr;  // the button's label
} PF_ButtonDef;

// The members share storage and param_type tells which one is in use; reading another one
// reinterprets its bytes.
typedef union PF_ParamDefUnion {
  PF_ArbitraryDef arb_d;
  PF_PopupDef pd;
  PF_FloatSliderDef fs_d;
  PF_CheckBoxDef bd;
  PF_ButtonDef button_d;
  PF_LayerDef ld;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
  // One slot with two uses: writing change_flags overwrites id, so set only the one the current
  // call needs.
  union {
    A_long id;
    A_long change_flags;
  } uu;
  A_long ui_flags;
  A_short ui_width, ui_height;
  A_long param_type;
  // Holds 31 characters and the terminator; longer names must be cut before copying.
  char name[32];
  A_long flags;
  A_long unused;
  PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef** PF_ParamList;

// Host callbacks of PF_InData (only those the plug-in calls).
typedef struct PF_InteractCallbacks {
  // The time asked for is what_time / time_scale seconds, so 50 at a scale of 25 is second 2. Each
  // successful checkout must be matched by a checkin_param on the same definition, or the host
  // keeps it checked out.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
  // A nonzero result means that the host wants the work stopped; pass it on as the command's
  // result.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
} PF_InteractCallbacks;

typedef struct PF_UtilCallbacks {
  PF_Handle (*host_new_handle)(uint64_t size);
  // The returned pointer is good only until the matching unlock, so do not keep it across calls.
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  uint64_t (*host_get_handle_size)(PF_Handle handle);
  PF_Err (*get_platform_data)(PF_ProgPtr effect_ref, A_long which, void* data);
  struct {
    // Takes no buffer size, so the caller must make sure that the formatted text fits, for
    // instance in the 256 bytes of return_msg.
    int (*sprintf)(char* buffer, const char* format, ...);
  } ansi;
} PF_UtilCallbacks;

// Suites, reached through the basic suite.
typedef struct SPBasicSuite {
  // Acquired suites are counted: release each one with the same name and version it was acquired
  // with.
  int32_t (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  int32_t (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3
typedef struct PF_ParamUtilsSuite3 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* defP);
} PF_ParamUtilsSuite3;

typedef int32_t PF_TimelineID;
#define kPFUtilitySuite "PF Utility Suite"
#define kPFUtilitySuiteVersion4 4
// Suite functions are called by their position in the table, so entries must not be reordered or
// removed from the middle; a call would then reach a different function with other arguments.
typedef struct PF_UtilitySuite4 {
  PF_Err (*GetContainingTimelineID)(PF_ProgPtr effect_ref, PF_TimelineID* timeline);
  PF_Err (*GetClipStart)(PF_ProgPtr effect_ref, A_long* start);
  PF_Err (*GetClipDuration)(PF_ProgPtr effect_ref, A_long* duration);
  PF_Err (*GetUnscaledClipStart)(PF_ProgPtr effect_ref, A_long* start);
  PF_Err (*GetUnscaledClipDuration)(PF_ProgPtr effect_ref, A_long* duration);
  PF_Err (*GetTrackItemStart)(PF_ProgPtr effect_ref, A_long* start);
  PF_Err (*GetMediaTimecode)(PF_ProgPtr effect_ref, A_long* frame, A_long* timeDisplay);
  PF_Err (*GetClipSpeed)(PF_ProgPtr effect_ref, double* speed);
  PF_Err (*GetMediaFrameRate)(PF_ProgPtr effect_ref, int64_t* ticksPerFrame);
  PF_Err (*GetMediaFieldType)(PF_ProgPtr effect_ref, A_long* fieldType);
} PF_UtilitySuite4;

// Edges, not sizes: the width is right - left and the height bottom - top.
typedef struct prRect {
  int32_t left, top, right, bottom;
} prRect;
#define kPrSDKSequenceInfoSuite "MediaCore Sequence Info Suite"
#define kPrSDKSequenceInfoSuiteVersion1 1
typedef struct PrSDKSequenceInfoSuite1 {
  int32_t (*GetFrameRect)(PF_TimelineID timeline, prRect* rect);
  int32_t (*GetPixelAspectRatio)(PF_TimelineID timeline, uint32_t* numerator, uint32_t* denominator);
} PrSDKSequenceInfoSuite1;

typedef struct PF_InData {
  // Embedded by value, unlike utils, so adding a callback to that struct moves the offset of the
  // fields that follow here.
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long version;
  A_long appl_id;  // four characters, high byte first ('PrMr' for Premiere Pro)
  A_long num_params;
  A_long what_cpu;
  A_long what_fpu;
  // Counted in units of 1 / time_scale second: 60 at a scale of 30 is second 2. A time means
  // nothing without the scale of the same call.
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  A_long field;
  PF_RationalScale shutter_angle;
  A_long width;
  A_long height;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  A_long output_origin_x;
  A_long output_origin_y;
  SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct PF_OutData {
  A_u_long my_version;
  A_long num_params;
  A_long out_flags;
  A_long out_flags2;
  char return_msg[256];
  A_long width;
  A_long height;
  PF_Point origin;
} PF_OutData;

// The extra data of PF_Cmd_ARBITRARY_CALLBACK.
typedef struct PF_ArbParamsExtra {
  // Selects the member of u that is filled in; reading a different member yields unrelated
  // pointers. Functions that produce a value get a PF_Handle* to store it through, while those
  // that only read one get the PF_Handle itself.
  A_long which_function;
  A_short id;
  union {
    struct {
      void* refconPV;
      PF_Handle* arbPH;
    } new_func_params;
    struct {
      void* refconPV;
      PF_Handle arbH;
    } dispose_func_params;
    struct {
      void* refconPV;
      PF_Handle src_arbH;
      PF_Handle* dst_arbPH;
    } copy_func_params;
    struct {
      void* refconPV;
      PF_Handle arbH;
      A_u_long* flat_data_sizePLu;
    } flat_size_func_params;
    struct {
      void* refconPV;
      PF_Handle arbH;
      // The room available at flat_dataPV in bytes; check it before writing, since the flat size
      // is reported in a separate call.
      A_u_long buf_sizeLu;
      void* flat_dataPV;
    } flatten_func_params;
    struct {
      void* refconPV;
      A_u_long buf_sizeLu;
      const void* flat_dataPV;
      PF_Handle* arbPH;
    } unflatten_func_params;
    struct {
      void* refconPV;
      PF_Handle left_arbH;
      PF_Handle right_arbH;
      // The position between the two values: 0.25 is a quarter of the way from left to right.
      PF_FpLong tF;
      PF_Handle* interpPH;
    } interp_func_params;
    struct {
      void* refconPV;
      PF_Handle a_arbH;
      PF_Handle b_arbH;
      A_long* compareP;
    } compare_func_params;
    struct {
      void* refconPV;
      PF_Handle arbH;
      A_u_long* print_sizePLu;
    } print_size_func_params;
    struct {
      void* refconPV;
      A_long print_flags;
      PF_Handle arbH;
      A_u_long print_sizeLu;
      char* print_bufferPC;
    } print_func_params;
    struct {
      void* refconPV;
      const char* bufPC;
      // Bounds the text at bufPC; stop here instead of relying on a terminator.
      A_u_long bytes_to_scanLu;
      PF_Handle* arbPH;
    } scan_func_params;
  } u;
} PF_ArbParamsExtra;

typedef struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
} PF_UserChangedParamExtra;

// Registration through PluginDataEntryFunction2.
typedef void* PF_PluginDataPtr;
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const char* inNameZ, const char* inMatchNameZ,
                                   const char* inCategoryZ, const char* inEntryPointNameZ, A_long inType,
                                   A_long inAPIVersionMajor, A_long inAPIVersionMinor, A_long inReservedInfo,
                                   const char* inSupportURLZ);

#define PF_PLUG_IN_KIND_EFFECT 0x65464B54  // 'eFKT'

}  // extern "C"
