/*
 * ulvoscene_core: the scene engine's exported interface.
 *
 * Plain C, 154 functions named UlvoScene_. An engine handle is opaque; every
 * function that takes one accepts null and then answers its neutral value
 * (0, -1, null or nothing). Buffers belong to the caller; the engine copies what
 * it keeps. Functions that fill a buffer return the size they need, so a host
 * may call once without a buffer to learn it. Text is UTF-8. No exception
 * crosses this interface from a function that catches (see the export frame).
 *
 * Calls on one engine come from one thread at a time; each call runs on the
 * caller's thread.
 */
#ifndef ULVOSCENE_CORE_H
#define ULVOSCENE_CORE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ULVOSCENE_CORE_BUILD)
/* Taken only when ULVOSCENE_CORE_BUILD is defined, so each source that defines these functions for
   the DLL needs that macro before including this header. */
#define ULVOSCENE_API __declspec(dllexport)
#else
/* Hosts on Windows land here. dllimport marks the functions as living in another module, so a
   source that defines them must not reach this branch. */
#define ULVOSCENE_API __declspec(dllimport)
#endif
#else
/* The build macro plays no part outside Windows. The attribute keeps these symbols exported even
   when the library is compiled with hidden visibility as its default. */
#define ULVOSCENE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The engine behind a handle. */
typedef struct UlvoSceneEngine UlvoSceneEngine;

/* Windows HANDLE of a shared texture (legacy shared handle). */
typedef void* UlvoSceneSharedHandle;

/* One object of the active artboard (UlvoScene_GetObjectState): 224 bytes,
   every field 4 bytes; fields the object's kinds do not fill are 0. */
typedef struct UlvoSceneObjectRecord {
  /* Tells which kind of object the record describes. Read it first: since unfilled fields are 0, a
     zero further down may be a real value or a field this kind lacks. The 56 fields of 4 bytes
     give the 224 bytes, so no padding arises, and adding, removing or reordering one shifts what a
     host compiled earlier reads. */
  uint32_t coreType;
  float worldXx, worldXy, worldYx, worldYy, worldTx, worldTy;
  /* Byte offset 28, after the type and the six world floats. A 0 here is a fully transparent
     object only if the object's kind has an opacity at all. */
  float opacity;
  float x, y;
  float rotation;
  float scaleX, scaleY;
  float width, height;
  float originX, originY;
  float cornerRadius;
  float innerRadius;
  uint32_t points;
  /* Unsigned here, while the view model calls pass a colour as int32_t. The bits are the same, but
     an opaque black 0xFF000000 reads as -16777216 on the signed side, so compare colours after
     casting to one type. */
  uint32_t colorArgb;
  float thickness;
  float fontSize;
  /* A whole uint32_t rather than a byte or bool, which keeps the rule of 4 bytes a field and
     leaves stopPosition at offset 96. */
  uint32_t hidden;
  float stopPosition;
  float gradientStartX, gradientStartY, gradientEndX, gradientEndY;
  float gradientOpacity;
  float trimStart, trimEnd, trimOffset;
  float dashPathOffset;
  float dashLength;
  float letterSpacing;
  float lineHeight;
  uint32_t activeComponentId;
  float inRotation, inDistance, outRotation, outDistance;
  float feather749, feather750, feather751;
  /* Declaration order sets the layout, not the numbers in the names: these four integers take
     offsets 180 to 195, so image1078 comes before the float image975 at 196. Sorting the fields by
     number would change both offsets and types. */
  uint32_t image974, image1076, image1077, image1078;
  float image975, image976;
  /* The last five floats run from offset 204 to 223 and close the record at 224 bytes. */
  float gradient1103, gradient1104, gradient1105, gradient1106, gradient1107;
} UlvoSceneObjectRecord;

/* One rendered frame (UlvoScene_FrameStats): 32 bytes. */
typedef struct UlvoSceneFrameRecord {
  /* Because a load restarts the count, the same number can occur again in one engine's life; it
     orders records only between two loads. */
  uint32_t frameNumber;   /* counted from 0 since the last load */
  float advanceMs;        /* UlvoScene_Advance time since the previous record */
  float cpuMs;            /* CPU time of the render */
  /* The value is a sentinel, not a duration. Leave negative values out of a sum or average, or one
     unmeasured frame pulls the result down by a millisecond. */
  float gpuMs;            /* -1.0 until measured */
  uint32_t width, height; /* output size in pixels */
  uint32_t compilations;  /* shader compilations during the render */
  /* The eighth 4-byte field, which completes the 32 bytes. A non-zero value means the picture may
     lack something even though the render returned normally. */
  uint32_t droppedDraws;  /* draws dropped by the last deferred replay */
} UlvoSceneFrameRecord;

/* How a live source or picture compares with its look reference: 20 bytes. */
typedef struct UlvoSceneLookMatch {
  /* 0 means equal luminance; each whole step is a factor of two, so 1 is a ratio of 2, -1 a ratio
     of 0.5 and 2 a ratio of 4. */
  float stops; /* log2 of the luminance ratio */
  float redGain, greenGain, blueGain;
  /* Holds the fifth 4-byte place, so the struct stays 20 bytes. Removing it would break hosts that
     allocate or step by that size. */
  float reserved; /* 0 */
} UlvoSceneLookMatch;

/* Engine. */
ULVOSCENE_API UlvoSceneEngine* UlvoScene_CreateEngine(void);
/* device: a COM pointer that answers ID3D11Device. */
ULVOSCENE_API UlvoSceneEngine* UlvoScene_CreateEngineOnDevice(void* device, char* error, uint32_t errorCapacity);
/* Ends the life of a handle from either create function. The pointer is dead afterwards, and the
   null check cannot recognise a stale one, so a host should clear its copy. */
ULVOSCENE_API void UlvoScene_DestroyEngine(UlvoSceneEngine* engine);

/* Loading. */
ULVOSCENE_API int32_t UlvoScene_LoadRiv(UlvoSceneEngine* engine, const uint8_t* bytes, uint32_t size);
/* count is the number of floats that timings can hold, not its size in bytes: an array of 8 floats
   is passed as 8, not 32. */
ULVOSCENE_API uint32_t UlvoScene_LastLoadTimings(UlvoSceneEngine* engine, float* timings, uint32_t count);
ULVOSCENE_API void UlvoScene_SetTracingWanted(UlvoSceneEngine* engine, int32_t flag);
ULVOSCENE_API void UlvoScene_SetPreviewCompatibility(UlvoSceneEngine* engine, int32_t flag);
ULVOSCENE_API void UlvoScene_SetRunUnsignedScripts(UlvoSceneEngine* engine, int32_t flag);
ULVOSCENE_API void UlvoScene_SetPrewarmViews(UlvoSceneEngine* engine, int32_t flag);

/* Artboard, animation and state-machine selection; playback and timelines. */
ULVOSCENE_API uint32_t UlvoScene_GetArtboardCount(UlvoSceneEngine* engine);
ULVOSCENE_API uint32_t UlvoScene_GetAnimationCount(UlvoSceneEngine* engine);
ULVOSCENE_API uint32_t UlvoScene_GetStateMachineCount(UlvoSceneEngine* engine);
/* Signed, unlike the counts above, so that -1 can be told from index 0, which is a valid state
   machine. */
ULVOSCENE_API int32_t UlvoScene_GetDefaultStateMachineIndex(UlvoSceneEngine* engine);
/* Returns nothing, so the caller gets no word about an index out of range. Compare it with
   UlvoScene_GetArtboardCount first; valid indexes run from 0 to count - 1. */
ULVOSCENE_API void UlvoScene_SetActiveArtboard(UlvoSceneEngine* engine, uint32_t index);
ULVOSCENE_API void UlvoScene_SetActiveAnimation(UlvoSceneEngine* engine, int32_t index);
ULVOSCENE_API void UlvoScene_SetActiveStateMachine(UlvoSceneEngine* engine, int32_t index);
ULVOSCENE_API void UlvoScene_SetViewModelInstance(UlvoSceneEngine* engine, uint32_t index);
ULVOSCENE_API int32_t UlvoScene_ResetArtboard(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_Play(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_Pause(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_Stop(UlvoSceneEngine* engine);
/* Times are doubles because a float gets coarse on long timelines: at 3600 seconds neighbouring
   floats are already about 0.00024 seconds apart, and repeated small steps would drift. */
ULVOSCENE_API void UlvoScene_Seek(UlvoSceneEngine* engine, double seconds);
ULVOSCENE_API void UlvoScene_SetSpeed(UlvoSceneEngine* engine, float speed);
ULVOSCENE_API int32_t UlvoScene_IsPlaying(UlvoSceneEngine* engine);
/* 0 is both the start of the timeline and the neutral answer for a null engine, so this call
   cannot serve as a check of the handle. */
ULVOSCENE_API double UlvoScene_GetTime(UlvoSceneEngine* engine);
ULVOSCENE_API double UlvoScene_GetDuration(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_SetPlaybackMode(UlvoSceneEngine* engine, uint32_t mode);
ULVOSCENE_API uint32_t UlvoScene_GetPlaybackMode(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_Advance(UlvoSceneEngine* engine, double seconds);
/* Both times are doubles in seconds, so the compiler cannot catch a swap: the position to seek to
   comes first, the step second. */
ULVOSCENE_API int32_t UlvoScene_AdvanceHeld(UlvoSceneEngine* engine, double seekSeconds, double stepSeconds);
ULVOSCENE_API int32_t UlvoScene_Settled(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_GetTimelineInfo(UlvoSceneEngine* engine, uint32_t animationIndex, float* duration,
                                                float* workStart, float* workEnd, float* frameRate);
ULVOSCENE_API int32_t UlvoScene_GetTimelineLoop(UlvoSceneEngine* engine, uint32_t animationIndex);
/* The capacity counts pairs, not floats or bytes: 8 pairs need an array of 16 floats, which is 64
   bytes. Passing the float count would promise twice the room there is. */
ULVOSCENE_API int32_t UlvoScene_GetStillSpans(UlvoSceneEngine* engine, uint32_t animationIndex, float* spanPairs,
                                              uint32_t capacityInPairs);
ULVOSCENE_API int32_t UlvoScene_HasPendingAsyncWork(UlvoSceneEngine* engine);

/* Rendering, read-back and the shared texture. */
ULVOSCENE_API UlvoSceneSharedHandle UlvoScene_GetSharedTextureHandle(UlvoSceneEngine* engine, uint32_t width,
                                                                     uint32_t height);
/* Gives no result of its own. A host that must know how the frame went asks afterwards, through
   UlvoScene_GetDeviceLostState and UlvoScene_GetDroppedDraws. */
ULVOSCENE_API void UlvoScene_Render(UlvoSceneEngine* engine);
/* BGRA takes four bytes a pixel, so a 64x36 picture holds 64 * 36 * 4 = 9216 bytes of pixels. The
   size can change between asking for it and reading, so compare the returned need with the
   capacity on the second call too. */
ULVOSCENE_API uint32_t UlvoScene_ReadPixels(UlvoSceneEngine* engine, void* bgra, uint32_t capacity, uint32_t* width,
                                            uint32_t* height);
ULVOSCENE_API uint32_t UlvoScene_ReadViewPixels(UlvoSceneEngine* engine, uint32_t artboardIndex, void* bgra,
                                                uint32_t capacity, uint32_t* width, uint32_t* height);
ULVOSCENE_API void UlvoScene_SetRenderScale(UlvoSceneEngine* engine, float scale);
ULVOSCENE_API uint32_t UlvoScene_GetDroppedDraws(UlvoSceneEngine* engine);

/* Device loss, backends and test hooks. */
/* UlvoScene_GetBackend: the device the engine draws on. */
enum { ULVOSCENE_BACKEND_D3D11 = 11, ULVOSCENE_BACKEND_D3D12 = 12 };
/* UlvoScene_GetDeviceLostState: healthy; the Direct3D 11 device is lost (terminal);
 * the Direct3D 12 device was lost and the engine draws on Direct3D 11. */
enum { ULVOSCENE_DEVICE_HEALTHY = 0, ULVOSCENE_DEVICE_D3D11_LOST = 11, ULVOSCENE_DEVICE_D3D12_LOST = 12 };
/* UlvoScene_TakeDeviceLostNotice: none pending; the Direct3D 12 loss (the engine
 * fell back to Direct3D 11); the Direct3D 11 loss. Each is answered once. */
enum { ULVOSCENE_NOTICE_NONE = 0, ULVOSCENE_NOTICE_D3D12_LOST = 1, ULVOSCENE_NOTICE_D3D11_LOST = 2 };
/* Asking uses the notice up: the next call answers ULVOSCENE_NOTICE_NONE until another loss. Let
   one place in the host poll it and hand the news on. Its values are numbered differently from the
   states: 1 is the Direct3D 12 loss here, 12 there. */
ULVOSCENE_API int32_t UlvoScene_TakeDeviceLostNotice(UlvoSceneEngine* engine);
/* The lasting condition, as against the one-time notice. ULVOSCENE_DEVICE_D3D12_LOST still leaves
   a drawing engine, whose backend is then Direct3D 11; only ULVOSCENE_DEVICE_D3D11_LOST calls for
   a new engine. */
ULVOSCENE_API int32_t UlvoScene_GetDeviceLostState(UlvoSceneEngine* engine);
/* Failure codes are negative in this signed type: DXGI_ERROR_DEVICE_REMOVED, 0x887A0005, arrives
   as -2005270523. Cast to uint32_t before printing it in hexadecimal. */
ULVOSCENE_API int32_t UlvoScene_GetDeviceLostReason(UlvoSceneEngine* engine); /* an HRESULT */
/* The answer can change while the engine lives, since a Direct3D 12 loss moves it to Direct3D 11;
   do not keep it from start-up. A 0 matches neither constant. */
ULVOSCENE_API int32_t UlvoScene_GetBackend(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_CanTrace(UlvoSceneEngine* engine);
ULVOSCENE_API uint32_t UlvoScene_BackendCounters(uint64_t* counters, uint32_t capacity);
ULVOSCENE_API int32_t UlvoScene_DebugCallLostHandler(void);
ULVOSCENE_API void UlvoScene_DebugHoldD3D12Fence(UlvoSceneEngine* engine, int32_t flag);
ULVOSCENE_API int32_t UlvoScene_DebugIdleD3D12(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_DebugInjectD3D11Loss(UlvoSceneEngine* engine, int32_t code);
ULVOSCENE_API uint64_t UlvoScene_DebugLeakedEngines(void);
ULVOSCENE_API void UlvoScene_DebugLoseD3D12Device(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_DebugReportD3D11Removed(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_DebugThrowBadAlloc(uint32_t code);
ULVOSCENE_API uint64_t UlvoScene_DebugUnscopedAsyncTasks(void);

/* State machine. */
ULVOSCENE_API int32_t UlvoScene_SMGetBool(UlvoSceneEngine* engine, const char* name);
ULVOSCENE_API int32_t UlvoScene_SMSetBool(UlvoSceneEngine* engine, const char* name, int32_t value);
/* The number goes through the pointer and the result stays free for the status, as any float, 0
   and -1 included, can be a real value. */
ULVOSCENE_API int32_t UlvoScene_SMGetNumber(UlvoSceneEngine* engine, const char* name, float* value);
ULVOSCENE_API int32_t UlvoScene_SMSetNumber(UlvoSceneEngine* engine, const char* name, float value);
ULVOSCENE_API int32_t UlvoScene_SMFireTrigger(UlvoSceneEngine* engine, const char* name);
ULVOSCENE_API int32_t UlvoScene_SMPointer(UlvoSceneEngine* engine, int32_t kind, float x, float y);
ULVOSCENE_API int32_t UlvoScene_SMPointerId(UlvoSceneEngine* engine, int32_t kind, float x, float y, int32_t pointerId);
/* Four int32_t arguments in a row compile in any order; a swapped down and repeat goes unnoticed
   until keys misbehave. */
ULVOSCENE_API int32_t UlvoScene_SMKey(UlvoSceneEngine* engine, int32_t key, int32_t modifiers, int32_t down,
                                      int32_t repeat);
/* No length is passed, so the text ends at its first zero byte and must be terminated. */
ULVOSCENE_API int32_t UlvoScene_SMText(UlvoSceneEngine* engine, const char* text);
ULVOSCENE_API void UlvoScene_SMFocus(UlvoSceneEngine* engine, int32_t objectIndex);
ULVOSCENE_API uint32_t UlvoScene_SMEventCount(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_SMEventName(UlvoSceneEngine* engine, uint32_t index, char* text, uint32_t capacity);
ULVOSCENE_API int32_t UlvoScene_SMEventProperties(UlvoSceneEngine* engine, uint32_t index, char* text,
                                                  uint32_t capacity);
/* Comes last in the round: take the count, read name and properties for indexes 0 to count - 1,
   then consume. Consuming earlier gives up events not yet read. */
ULVOSCENE_API void UlvoScene_SMEventsConsume(UlvoSceneEngine* engine);
ULVOSCENE_API uint32_t UlvoScene_SMChangeCount(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_SMChange(UlvoSceneEngine* engine, uint32_t changeIndex, int32_t* coreType,
                                         int32_t* animationIndex);
/* Takes the same changeIndex as UlvoScene_SMChange; together the two calls describe one change.
   Read both before anything that advances the engine. */
ULVOSCENE_API int32_t UlvoScene_SMChangeLayer(UlvoSceneEngine* engine, uint32_t changeIndex, int32_t* layer,
                                              int32_t* stateIndex);
ULVOSCENE_API uint32_t UlvoScene_SMLayerCount(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_SMCurrentState(UlvoSceneEngine* engine, uint32_t layer);

/* View model. Paths are slash-separated property names. */
ULVOSCENE_API int32_t UlvoScene_VMGetBool(UlvoSceneEngine* engine, const char* path, int32_t* value);
ULVOSCENE_API int32_t UlvoScene_VMGetNumber(UlvoSceneEngine* engine, const char* path, float* value);
/* An opaque colour comes back negative, so the sign says nothing about failure; only the result
   does. */
ULVOSCENE_API int32_t UlvoScene_VMGetColor(UlvoSceneEngine* engine, const char* path, int32_t* argb);
ULVOSCENE_API int32_t UlvoScene_VMGetEnum(UlvoSceneEngine* engine, const char* path, int32_t* index);
/* Answers a size where its neighbours answer a status. Ask without a buffer, allocate, then call
   again with the room. */
ULVOSCENE_API uint32_t UlvoScene_VMGetString(UlvoSceneEngine* engine, const char* path, char* text, uint32_t capacity);
/* A count rather than a flag: a host that remembers the last value sees from the difference how
   often the trigger fired between two polls. */
ULVOSCENE_API int32_t UlvoScene_VMGetTrigger(UlvoSceneEngine* engine, const char* path, int32_t* fireCount);
ULVOSCENE_API int32_t UlvoScene_VMSetBool(UlvoSceneEngine* engine, const char* path, int32_t value);
ULVOSCENE_API int32_t UlvoScene_VMSetNumber(UlvoSceneEngine* engine, const char* path, float value);
ULVOSCENE_API int32_t UlvoScene_VMSetColor(UlvoSceneEngine* engine, const char* path, int32_t argb);
ULVOSCENE_API int32_t UlvoScene_VMSetEnum(UlvoSceneEngine* engine, const char* path, int32_t index);
ULVOSCENE_API int32_t UlvoScene_VMSetString(UlvoSceneEngine* engine, const char* path, const char* text);
ULVOSCENE_API int32_t UlvoScene_VMFireTrigger(UlvoSceneEngine* engine, const char* path);
/* assetIndex 0xFFFFFFFF (-1) clears the image. */
ULVOSCENE_API int32_t UlvoScene_VMSetImageAsset(UlvoSceneEngine* engine, const char* path, uint32_t assetIndex);
/* stride is the distance between row starts in bytes, so rows may be padded: 64 pixels of BGRA
   need at least 256. */
ULVOSCENE_API int32_t UlvoScene_VMSetImagePixels(UlvoSceneEngine* engine, const char* path, const uint8_t* bgra,
                                                 uint32_t width, uint32_t height, uint32_t stride);
ULVOSCENE_API int32_t UlvoScene_VMSetListItem(UlvoSceneEngine* engine, const char* path, uint32_t itemIndex,
                                              uint32_t viewModelIndex, uint32_t instanceIndex);

/* Artboard objects. */
ULVOSCENE_API uint32_t UlvoScene_GetObjectCount(UlvoSceneEngine* engine);
/* The record's size is not passed, so host and library must be built with the same 224-byte
   layout; the caller provides the memory. */
ULVOSCENE_API int32_t UlvoScene_GetObjectState(UlvoSceneEngine* engine, uint32_t index, UlvoSceneObjectRecord* record);
ULVOSCENE_API int32_t UlvoScene_SetObjectColor(UlvoSceneEngine* engine, uint32_t index, uint32_t propertyKey,
                                               uint32_t argb);
/* The value travels as a float, which holds whole numbers exactly only up to 16777216; 16777217
   would arrive as 16777216. */
ULVOSCENE_API int32_t UlvoScene_SetObjectNumber(UlvoSceneEngine* engine, uint32_t index, uint32_t propertyKey,
                                                float value);
ULVOSCENE_API int32_t UlvoScene_SetObjectNumberWritesUint(void);

/* Text squeeze, measurement and outlines. */
ULVOSCENE_API void UlvoScene_AddTextSqueeze(UlvoSceneEngine* engine, const char* name, float minimumScale);
ULVOSCENE_API void UlvoScene_ClearTextSqueezes(UlvoSceneEngine* engine);
ULVOSCENE_API float UlvoScene_TextSqueezeFactor(UlvoSceneEngine* engine, const char* name);
ULVOSCENE_API int32_t UlvoScene_TextSqueezeReport(UlvoSceneEngine* engine, char* text, int32_t capacity);
ULVOSCENE_API int32_t UlvoScene_TextNaturalSize(UlvoSceneEngine* engine, uint32_t objectIndex, float* width,
                                                float* height);
ULVOSCENE_API uint32_t UlvoScene_TextOutlines(UlvoSceneEngine* engine, uint32_t fontAssetIndex, const char* text,
                                              float size, float* floats, uint32_t capacity);

/* Onion skins and artboard textures. */
ULVOSCENE_API uint32_t UlvoScene_ReadOnionPixels(UlvoSceneEngine* engine, int32_t animationIndex, double time,
                                                 void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height);
/* times and weights run in parallel, count entries each: for 4 skins, 4 doubles (32 bytes) and 4
   floats (16 bytes). A shorter array would be read past its end. */
ULVOSCENE_API uint32_t UlvoScene_ReadOnionComposite(UlvoSceneEngine* engine, int32_t animationIndex,
                                                    const double* times, const float* weights, int32_t count,
                                                    void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height);
ULVOSCENE_API UlvoSceneSharedHandle UlvoScene_ArtboardTexture(UlvoSceneEngine* engine, uint32_t artboardIndex,
                                                              uint32_t width, uint32_t height);
/* Named by artboard, not by handle, so it pairs with UlvoScene_ArtboardTexture for the same index.
   Stop using that texture before releasing it. */
ULVOSCENE_API void UlvoScene_ReleaseArtboardTexture(UlvoSceneEngine* engine, uint32_t artboardIndex);

/* Scripts. */
ULVOSCENE_API uint32_t UlvoScene_CompileScript(const char* source, uint32_t unused, char* bytecode,
                                               uint32_t bytecodeCapacity, char* error, uint32_t errorCapacity);
/* Bytecode is binary and may contain zero bytes, so its size is passed and strlen must not be used
   to find it. */
ULVOSCENE_API int32_t UlvoScene_CheckBytecode(const char* bytecode, uint32_t size, char* error, uint32_t errorCapacity);
ULVOSCENE_API uint32_t UlvoScene_ReadScriptInputs(UlvoSceneEngine* engine, const char* bytecode, uint32_t size,
                                                  char* text, uint32_t textCapacity, char* error,
                                                  uint32_t errorCapacity);
ULVOSCENE_API uint32_t UlvoScene_DiagnoseScriptInputs(UlvoSceneEngine* engine, char* text, uint32_t capacity);
ULVOSCENE_API uint32_t UlvoScene_DrainScriptLog(UlvoSceneEngine* engine, char* text, uint32_t capacity);
ULVOSCENE_API uint32_t UlvoScene_ScriptCount(UlvoSceneEngine* engine);
ULVOSCENE_API uint32_t UlvoScene_ScriptsRegistered(UlvoSceneEngine* engine);

/* Audio. Samples are interleaved stereo floats. */
ULVOSCENE_API uint32_t UlvoScene_AudioRead(UlvoSceneEngine* engine, float* samples, uint32_t frames);
ULVOSCENE_API uint32_t UlvoScene_AudioState(UlvoSceneEngine* engine);
ULVOSCENE_API void UlvoScene_SetAudioMuted(UlvoSceneEngine* engine, int32_t muted);
ULVOSCENE_API void UlvoScene_SetAudioOutput(UlvoSceneEngine* engine, int32_t mode);
ULVOSCENE_API int32_t UlvoScene_PreviewSound(UlvoSceneEngine* engine, const uint8_t* bytes, uint32_t size,
                                             float volume);
ULVOSCENE_API void UlvoScene_StopPreview(UlvoSceneEngine* engine);

/* Asset frames and host pixels. */
ULVOSCENE_API int32_t UlvoScene_SetAssetFrame(UlvoSceneEngine* engine, int32_t assetIndex, uint64_t key,
                                              const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride);
/* Takes RGBA with no stride, where UlvoScene_SetAssetFrame takes BGRA with one. Rows must
   therefore follow each other without gaps, 64 pixels in 256 bytes, and the wrong channel order
   swaps red and blue. */
ULVOSCENE_API int32_t UlvoScene_SetAssetPixels(UlvoSceneEngine* engine, int32_t assetIndex, uint64_t key,
                                               const uint8_t* rgba, uint32_t width, uint32_t height);
ULVOSCENE_API int32_t UlvoScene_BindAssetImage(UlvoSceneEngine* engine, int32_t assetIndex, uint64_t key);
/* The key alone names the frame here, with no asset index, so a host needs keys that are distinct
   across its assets. */
ULVOSCENE_API void UlvoScene_ReleaseAssetFrame(UlvoSceneEngine* engine, uint64_t key);
ULVOSCENE_API uint64_t UlvoScene_GetAssetFrameAllocations(UlvoSceneEngine* engine, uint64_t key);

/* Frame statistics. */
ULVOSCENE_API uint32_t UlvoScene_FrameStats(UlvoSceneEngine* engine, UlvoSceneFrameRecord* records, uint32_t count);

/* Codecs and pixel conversions (no engine). */
ULVOSCENE_API uint32_t UlvoScene_EncodeBC7(const uint8_t* rgba, uint32_t width, uint32_t height, int32_t flags,
                                           uint8_t* blocks, uint32_t capacity);
/* BC7 stores each 4x4 block in 16 bytes, with sides rounded up to whole blocks: 64x36 is 16 * 9 =
   144 blocks, or 2304 bytes, for 9216 bytes of RGBA. The input's length is not passed, so the
   caller must make sure that many bytes are there. */
ULVOSCENE_API uint32_t UlvoScene_DecodeBC7(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba,
                                           uint32_t capacity);
/* UYVY packs two pixels in four bytes, so a row of 1920 takes at least 3840 bytes. The output has
   neither stride nor capacity: it must hold width * height * 4 bytes. */
ULVOSCENE_API void UlvoScene_UyvyToBgra(const uint8_t* uyvy, int32_t sourceStride, uint8_t* bgra, int32_t width,
                                        int32_t height);
/* One buffer is both input and output, so the interlaced picture is overwritten. Copy it first if
   the other field is needed too. */
ULVOSCENE_API void UlvoScene_BobField(uint8_t* bgra, uint32_t width, uint32_t height, uint32_t field);
ULVOSCENE_API uint64_t UlvoScene_ConvertModelToGlb(const void* unused1, uint32_t unused2, void* unused3, char* message,
                                                   uint32_t capacity);
ULVOSCENE_API int32_t UlvoScene_MeshoptEncode(void);
ULVOSCENE_API int32_t UlvoScene_MeshoptDecode(void);

/* Live video, look measurement and monitor output. */
ULVOSCENE_API int32_t UlvoScene_LiveStartClip(UlvoSceneEngine* engine, uint64_t sourceId, const char* path,
                                              uint32_t flags, int32_t assetIndex);
ULVOSCENE_API int32_t UlvoScene_LiveStartDeckLink(UlvoSceneEngine* engine, uint64_t sourceId, int32_t device,
                                                  int32_t assetIndex);
ULVOSCENE_API void UlvoScene_LiveStop(UlvoSceneEngine* engine, uint64_t sourceId);
/* Uses the id given when the source was started, so a running source can be pointed at an asset
   without starting it again. */
ULVOSCENE_API void UlvoScene_LiveBind(UlvoSceneEngine* engine, uint64_t sourceId, int32_t assetIndex);
ULVOSCENE_API void UlvoScene_LiveSetHold(UlvoSceneEngine* engine, uint64_t sourceId, int32_t holdMode);
ULVOSCENE_API int32_t UlvoScene_LiveStatus(UlvoSceneEngine* engine, uint64_t sourceId, int32_t* width, int32_t* height,
                                           float* frameRate);
ULVOSCENE_API int32_t UlvoScene_LiveDeckLinkBuiltIn(void);
ULVOSCENE_API int32_t UlvoScene_LiveListDeckLink(char* text, int32_t capacity);
ULVOSCENE_API int32_t UlvoScene_LiveLookReference(UlvoSceneEngine* engine, uint64_t sourceId, int32_t capture);
/* Compares against a reference, so UlvoScene_LiveLookReference has to come first for the same
   source. */
ULVOSCENE_API int32_t UlvoScene_LiveLook(UlvoSceneEngine* engine, uint64_t sourceId, UlvoSceneLookMatch* match);
/* No capacity is passed for figures; the caller must know its length beforehand, as a shorter
   array cannot be detected. */
ULVOSCENE_API int32_t UlvoScene_LiveLookTexture(UlvoSceneEngine* engine, uint64_t sourceId, float* figures);
/* One width, height and stride describe both pictures, so they must match in size and row layout;
   scale or copy one of them first if they differ. */
ULVOSCENE_API int32_t UlvoScene_LookMeasure(const uint8_t* reference, const uint8_t* other, int32_t width,
                                            int32_t height, int32_t stride, UlvoSceneLookMatch* match);
ULVOSCENE_API int32_t UlvoScene_LookTexture(const uint8_t* bgra, uint32_t width, uint32_t height, int32_t stride,
                                            float* figures);
ULVOSCENE_API int32_t UlvoScene_MonitorStart(UlvoSceneEngine* engine, int32_t device, int32_t mode);
ULVOSCENE_API int32_t UlvoScene_MonitorStartKeyed(UlvoSceneEngine* engine, int32_t fillDevice, int32_t mode,
                                                  int32_t keyDevice, int32_t internalKeying);
ULVOSCENE_API void UlvoScene_MonitorStop(UlvoSceneEngine* engine);
ULVOSCENE_API int32_t UlvoScene_MonitorStatus(UlvoSceneEngine* engine, int32_t* width, int32_t* height,
                                              float* frameRate, uint64_t* frameValue);
ULVOSCENE_API int32_t UlvoScene_MonitorModes(int32_t unused, char* text, int32_t capacity);
ULVOSCENE_API int32_t UlvoScene_MonitorSupportsKeying(void);
ULVOSCENE_API int32_t UlvoScene_MonitorTestTarget(UlvoSceneEngine* engine, int32_t width, uint32_t height);
/* Has no out-pointers for the dimensions, unlike UlvoScene_ReadPixels; the byte count alone does
   not tell the shape, so take the size from UlvoScene_MonitorStatus. */
ULVOSCENE_API uint32_t UlvoScene_MonitorReadPixels(UlvoSceneEngine* engine, void* bgra, uint32_t capacity);
/* Only the source has a stride, and the destination's capacity is not passed, so the caller
   answers for its size. */
ULVOSCENE_API void UlvoScene_MonitorSplit(int32_t kind, const uint8_t* source, uint32_t width, uint32_t height,
                                          uint32_t sourceStride, uint8_t* destination);
ULVOSCENE_API int32_t UlvoScene_TestWriteClip(const char* path, uint32_t width, uint32_t height, int32_t frameCount,
                                              uint32_t frameRate);

#ifdef __cplusplus
}
#endif

#endif /* ULVOSCENE_CORE_H */
