// The table of all 154 exports: for each, the steps of the export frame it takes
// (export_frame.h), its neutral result and the part of the engine that gives its
// body. The frame reads only this table, so an export's body can be added
// without touching the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ulvo {

// Frame flags.
enum ExportFlag : uint16_t {
  // The wrappers check this bit at compile time: exportFrame requires it and exportFrameNoEngine
  // refuses it, so an export wrapped the wrong way does not build. On a row without it only kA has
  // an effect, since runFrameNoEngine tests no other flag.
  kH = 1 << 0,  // takes an engine handle: work-owner scope, null handle answers neutral
  // raiseDeviceLost returns at once on a thread with no current engine. Without this flag a loss
  // reported in the body is therefore neither recorded nor unwound, unless an outer call on the
  // thread has already made an engine current. The scope sits inside the try block, so the
  // previous engine is current again before a catch handler runs.
  kE = 1 << 1,  // makes the engine the thread's current engine for the body
  // Reads only the stored d3d11Lost bool and does not ask the device, so a loss that nobody has
  // noticed yet still lets the body run.
  kL = 1 << 2,  // refuses a Direct3D 11 lost engine at entry
  // Goes through checkDeviceRemoved, which also marks the engine lost when the device reports a
  // failure. Later calls with kL are then refused without a poll of their own.
  kP = 1 << 3,  // polls the device at entry and refuses when it is or becomes lost
  // The handler calls noteUnwound, which also clears the matching pending loss. A row with neither
  // kU nor kA runs its body outside any try block, and a row with kA alone rethrows the unwind.
  kU = 1 << 4,  // catches the device-lost unwind and marks the engine lost
  // The exception is dropped without marking the engine lost, so the caller sees only the neutral
  // result. This is the one flag that also works for exports without an engine, where onCatch runs
  // before the neutral result is returned.
  kA = 1 << 5,  // catches every other exception
  // The body also gets null when the handle is valid but its engine has no device, because
  // runFrame replaces such an engine with null. It must test the pointer before use. The kL and kP
  // checks are skipped for a null engine.
  kN = 1 << 6,  // the body is called with a null engine and answers itself
  // Only DestroyEngine carries it. Without it runFrame would turn an engine that has no device
  // into null and answer neutral, and the body that frees the engine would not run.
  kD = 1 << 7,  // the body acts also on an engine that has no device
};

// neutralResult turns these into a return value. MinusOne, Six and Eleven give -1, 6 and 11, and
// the rest fall to its default, 0. A body returning a pointer gives nullptr and one returning void
// gives nothing, whatever the row says. A new value needs its own case there, or it answers 0.
enum class Neutral : uint8_t { None, Zero, MinusOne, Six, Eleven, Null };

// An aggregate filled by position in ULVO_EXPORT_INFO, so the order of the fields must stay in
// step with that macro.
struct ExportInfo {
  const char* name;  // without the UlvoScene_ prefix
  // ExportFlag bits joined with |. For example kH | kE | kL | kU is 1 + 2 + 4 + 16 = 23, and kH |
  // kU | kA is 1 + 16 + 32 = 49.
  uint16_t flags;
  Neutral neutral;
  // Neither runFrame nor runFrameNoEngine reads it, so it has no effect on how a call is framed.
  uint16_t part;  // 1101 for the engine object's part, and so on
  // Tests one flag at a time: two flags joined with | become an int, which does not convert back
  // to ExportFlag. With flags 23, has(kU) is 23 & 16 = 16, so true, and has(kP) is 23 & 8 = 0, so
  // false.
  constexpr bool has(ExportFlag f) const { return (flags & f) != 0; }
};

// UlvoScene_DestroyEngine is not refused at entry on a lost engine: its body
// leaves a lost engine allocated, and frees one that has no device.
// UlvoScene_ReadScriptInputs works also without an engine, hence kN.
#define ULVO_EXPORT_TABLE(X)                                    \
  X(AddTextSqueeze, kH | kU | kA, None, 1123)                   \
  X(Advance, kH | kE | kL | kU, Zero, 1105)                     \
  X(AdvanceHeld, kH | kE | kL | kU, MinusOne, 1105)             \
  X(ArtboardTexture, kH | kE | kL | kU, Null, 1126)             \
  X(AudioRead, kH, Zero, 1141)                                  \
  X(AudioState, kH, Zero, 1141)                                 \
  X(BackendCounters, 0, Zero, 1107)                             \
  X(BindAssetImage, kH | kE | kL | kU, Zero, 1143)              \
  X(BobField, 0, None, 1145)                                    \
  X(CanTrace, kH, Zero, 1107)                                   \
  X(CheckBytecode, 0, Zero, 1140)                               \
  X(ClearTextSqueezes, kH, None, 1123)                          \
  X(CompileScript, kA, Zero, 1140)                              \
  X(ConvertModelToGlb, 0, Zero, 1145)                           \
  X(CreateEngine, kA, Null, 1101)                               \
  X(CreateEngineOnDevice, kA, Null, 1101)                       \
  X(DebugCallLostHandler, 0, None, 1107)                        \
  X(DebugHoldD3D12Fence, kH, None, 1107)                        \
  X(DebugIdleD3D12, kH, MinusOne, 1107)                         \
  X(DebugInjectD3D11Loss, kH, None, 1107)                       \
  X(DebugLeakedEngines, 0, None, 1107)                          \
  X(DebugLoseD3D12Device, kH, None, 1107)                       \
  X(DebugReportD3D11Removed, kH, None, 1107)                    \
  X(DebugThrowBadAlloc, 0, None, 1107)                          \
  X(DebugUnscopedAsyncTasks, 0, None, 1107)                     \
  X(DecodeBC7, 0, Zero, 1145)                                   \
  X(DestroyEngine, kH | kD, None, 1101)                         \
  X(DiagnoseScriptInputs, kH | kU | kA | kN, Zero, 1140)        \
  X(DrainScriptLog, kH | kU | kA | kN, Zero, 1140)              \
  X(EncodeBC7, 0, Zero, 1145)                                   \
  X(FrameStats, kH, Zero, 1144)                                 \
  X(GetAnimationCount, kH, Zero, 1105)                          \
  X(GetArtboardCount, kH, Zero, 1105)                           \
  X(GetAssetFrameAllocations, kH, Zero, 1143)                   \
  X(GetBackend, kH, Eleven, 1107)                               \
  X(GetDefaultStateMachineIndex, kH, MinusOne, 1105)            \
  X(GetDeviceLostReason, kH, Zero, 1107)                        \
  X(GetDeviceLostState, kH, Zero, 1107)                         \
  X(GetDroppedDraws, kH, Zero, 1106)                            \
  X(GetDuration, kH, Zero, 1105)                                \
  X(GetObjectCount, kH, Zero, 1122)                             \
  X(GetObjectState, kH, Zero, 1122)                             \
  X(GetPlaybackMode, kH, Zero, 1105)                            \
  X(GetSharedTextureHandle, kH | kE | kL | kU | kN, Null, 1106) \
  X(GetStateMachineCount, kH, Zero, 1105)                       \
  X(GetStillSpans, kH | kA | kN, MinusOne, 1105)                \
  X(GetTime, kH, Zero, 1105)                                    \
  X(GetTimelineInfo, kH, MinusOne, 1105)                        \
  X(GetTimelineLoop, kH, MinusOne, 1105)                        \
  X(HasPendingAsyncWork, kH | kL, Zero, 1105)                   \
  X(IsPlaying, kH, Zero, 1105)                                  \
  X(LastLoadTimings, kH, Zero, 1104)                            \
  X(LiveBind, kH, None, 1146)                                   \
  X(LiveDeckLinkBuiltIn, 0, Zero, 1146)                         \
  X(LiveListDeckLink, kA, Zero, 1146)                           \
  X(LiveLook, kH, Zero, 1146)                                   \
  X(LiveLookReference, kH, Zero, 1146)                          \
  X(LiveLookTexture, kH, Zero, 1146)                            \
  X(LiveSetHold, kH, None, 1146)                                \
  X(LiveStartClip, kH | kU | kA, Six, 1146)                     \
  X(LiveStartDeckLink, kH | kU | kA, Six, 1146)                 \
  X(LiveStatus, kH, Zero, 1146)                                 \
  X(LiveStop, kH, None, 1146)                                   \
  X(LoadRiv, kH | kE | kL | kU | kN, MinusOne, 1104)            \
  X(LookMeasure, 0, Zero, 1146)                                 \
  X(LookTexture, 0, Zero, 1146)                                 \
  X(MeshoptDecode, 0, Zero, 1145)                               \
  X(MeshoptEncode, 0, Zero, 1145)                               \
  X(MonitorModes, kA, Zero, 1146)                               \
  X(MonitorReadPixels, kH, Zero, 1146)                          \
  X(MonitorSplit, 0, None, 1146)                                \
  X(MonitorStart, kH | kE | kL | kU, Six, 1146)                 \
  X(MonitorStartKeyed, kH | kE | kL | kU, Six, 1146)            \
  X(MonitorStatus, kH, Zero, 1146)                              \
  X(MonitorStop, kH, None, 1146)                                \
  X(MonitorSupportsKeying, 0, Zero, 1146)                       \
  X(MonitorTestTarget, kH | kE | kL | kU, Zero, 1146)           \
  X(Pause, kH, None, 1105)                                      \
  X(Play, kH, None, 1105)                                       \
  X(PreviewSound, kH, Zero, 1141)                               \
  X(ReadOnionComposite, kH | kE | kL | kU, Zero, 1125)          \
  X(ReadOnionPixels, kH | kE | kL | kU, Zero, 1125)             \
  X(ReadPixels, kH | kP, Zero, 1106)                            \
  X(ReadScriptInputs, kH | kE | kL | kU | kN, Zero, 1140)       \
  X(ReadViewPixels, kH | kP, Zero, 1106)                        \
  X(ReleaseArtboardTexture, kH | kE | kL | kU, None, 1126)      \
  X(ReleaseAssetFrame, kH, None, 1143)                          \
  X(Render, kH | kE | kL | kU | kN, None, 1106)                 \
  X(ResetArtboard, kH | kE | kL | kU | kN, MinusOne, 1105)      \
  X(SMChange, kH, Zero, 1120)                                   \
  X(SMChangeCount, kH, Zero, 1120)                              \
  X(SMChangeLayer, kH, Zero, 1120)                              \
  X(SMCurrentState, kH, MinusOne, 1120)                         \
  X(SMEventCount, kH, Zero, 1120)                               \
  X(SMEventName, kH, Zero, 1120)                                \
  X(SMEventProperties, kH, Zero, 1120)                          \
  X(SMEventsConsume, kH, None, 1120)                            \
  X(SMFireTrigger, kH, Zero, 1120)                              \
  X(SMFocus, kH, None, 1120)                                    \
  X(SMGetBool, kH, MinusOne, 1120)                              \
  X(SMGetNumber, kH, Zero, 1120)                                \
  X(SMKey, kH, Zero, 1120)                                      \
  X(SMLayerCount, kH, Zero, 1120)                               \
  X(SMPointer, kH, Zero, 1120)                                  \
  X(SMPointerId, kH | kE | kL | kU, Zero, 1120)                 \
  X(SMSetBool, kH, Zero, 1120)                                  \
  X(SMSetNumber, kH, Zero, 1120)                                \
  X(SMText, kH | kU | kA, Zero, 1120)                           \
  X(ScriptCount, kH, Zero, 1140)                                \
  X(ScriptsRegistered, kH, Zero, 1140)                          \
  X(Seek, kH, None, 1105)                                       \
  X(SetActiveAnimation, kH, None, 1105)                         \
  X(SetActiveArtboard, kH | kE | kL | kU, None, 1105)           \
  X(SetActiveStateMachine, kH, None, 1105)                      \
  X(SetAssetFrame, kH | kE | kL | kU, Zero, 1143)               \
  X(SetAssetPixels, kH | kE | kL | kU, Zero, 1143)              \
  X(SetAudioMuted, kH, None, 1141)                              \
  X(SetAudioOutput, kH, None, 1141)                             \
  X(SetObjectColor, kH | kE | kL | kU, Zero, 1122)              \
  X(SetObjectNumber, kH | kE | kL | kU, Zero, 1122)             \
  X(SetObjectNumberWritesUint, 0, None, 1122)                   \
  X(SetPlaybackMode, kH, None, 1105)                            \
  X(SetPreviewCompatibility, kH, None, 1104)                    \
  X(SetPrewarmViews, kH, None, 1104)                            \
  X(SetRenderScale, kH, None, 1106)                             \
  X(SetRunUnsignedScripts, kH, None, 1104)                      \
  X(SetSpeed, kH, None, 1105)                                   \
  X(SetTracingWanted, kH, None, 1104)                           \
  X(SetViewModelInstance, kH | kE | kL | kU, None, 1105)        \
  X(Settled, kH, Zero, 1105)                                    \
  X(Stop, kH, None, 1105)                                       \
  X(StopPreview, kH, None, 1141)                                \
  X(TakeDeviceLostNotice, kH, Zero, 1107)                       \
  X(TestWriteClip, kA, Zero, 1146)                              \
  X(TextNaturalSize, kH, Zero, 1123)                            \
  X(TextOutlines, kH | kU | kA, Zero, 1124)                     \
  X(TextSqueezeFactor, kH, MinusOne, 1123)                      \
  X(TextSqueezeReport, kH, Zero, 1123)                          \
  X(UyvyToBgra, 0, None, 1145)                                  \
  X(VMFireTrigger, kH, Zero, 1121)                              \
  X(VMGetBool, kH, Zero, 1121)                                  \
  X(VMGetColor, kH, Zero, 1121)                                 \
  X(VMGetEnum, kH, Zero, 1121)                                  \
  X(VMGetNumber, kH, Zero, 1121)                                \
  X(VMGetString, kH, Zero, 1121)                                \
  X(VMGetTrigger, kH, Zero, 1121)                               \
  X(VMSetBool, kH, Zero, 1121)                                  \
  X(VMSetColor, kH, Zero, 1121)                                 \
  X(VMSetEnum, kH, Zero, 1121)                                  \
  X(VMSetImageAsset, kH, Zero, 1121)                            \
  X(VMSetImagePixels, kH | kE | kL | kU, Zero, 1121)            \
  X(VMSetListItem, kH, Zero, 1121)                              \
  X(VMSetNumber, kH, Zero, 1121)                                \
  X(VMSetString, kH | kU | kA, Zero, 1121)

// Enumerators count from 0 in row order: AddTextSqueeze is 0, Advance 1, AdvanceHeld 2. The same
// rows in the same order fill kExportTable, which is what lets an id serve as its index. Inserting
// a row shifts every id after it, so the numbers are not stable across such a change. A name
// listed twice fails to compile as a repeated enumerator.
enum class ExportId : uint16_t {
// Keeps the name of each row and drops the other three columns.
#define ULVO_EXPORT_ID(name, flags, neutral, part) name,
  ULVO_EXPORT_TABLE(ULVO_EXPORT_ID)
#undef ULVO_EXPORT_ID
};

// Each row becomes one initializer, so Advance turns into {"Advance", 23, Neutral::Zero, 1105}.
// Being constexpr, the table can be read by the static_asserts of the export wrappers. Being
// inline, it is one object for the whole program, and pointers from findExport stay valid as long
// as the program runs.
inline constexpr ExportInfo kExportTable[] = {
#define ULVO_EXPORT_INFO(name, flags, neutral, part) {#name, static_cast<uint16_t>(flags), Neutral::neutral, part},
    ULVO_EXPORT_TABLE(ULVO_EXPORT_INFO)
#undef ULVO_EXPORT_INFO
};

// Counted from the array itself, so it follows the rows without upkeep.
inline constexpr size_t kExportCount = sizeof(kExportTable) / sizeof(kExportTable[0]);
// Adding or removing a row stops the build until this number is changed too, which guards against
// a row lost or added by accident. It checks the count only: a renamed row or a changed flag
// passes.
static_assert(kExportCount == 154);

// Indexes directly, with no search and no range check. That holds for the named enumerators, each
// of which has its row; an ExportId cast from some other integer could read past the end. Code
// that starts from a name uses findExport, which can answer null.
constexpr const ExportInfo& exportInfo(ExportId id) { return kExportTable[static_cast<size_t>(id)]; }

// The entry of a name without its prefix, or null.
const ExportInfo* findExport(std::string_view name);

}  // namespace ulvo
