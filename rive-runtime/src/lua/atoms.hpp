// The user atoms of the Luau host: every string the state interns gets the
// 16-bit number of its name in this table, so that `__namecall` and `__index`
// handlers switch on a number. Numbers run in table order from 0, with 17 and
// 284 left out; `atom("name")` gives a name's number at compile time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rive::lua {
// The position of a name decides its number, so inserting or removing an entry shifts the numbers
// of those behind it, while appending at the end leaves the existing ones alone. If a name were
// listed twice, both the compile-time and the run-time search would give the first position. An
// entry of more than 23 characters also needs kMaxNameLength in atoms.cpp raised, and the 1024
// slots there must keep at least one empty, or the probe for an unknown name would never end.
inline constexpr std::string_view kAtomNames[] = {
    "length", "lengthSquared", "normalized", "distance", "distanceSquared", "dot", "lerp", "moveTo",
    "lineTo", "quadTo", "cubicTo", "close", "reset", "add", "contours", "measure",
    "type", "invert", "isIdentity", "width", "height", "clamp", "repeat", "mirror",
    "bilinear", "nearest", "style", "join", "cap", "thickness", "blendMode", "feather",
    "gradient", "gradientTransform", "color", "stroke", "fill", "miter", "round", "bevel",
    "butt", "square", "srcOver", "additive", "screen", "overlay", "darken", "lighten",
    "colorDodge", "colorBurn", "hardLight", "softLight", "difference", "exclusion", "multiply", "hue",
    "saturation", "luminosity", "copy", "drawPath", "drawImage", "drawImageMesh", "drawImageMeshInstanced", "clipPath",
    "save", "restore", "transform", "value", "red", "green", "blue", "alpha",
    "getNumber", "getTrigger", "getString", "getBoolean", "getColor", "getList", "getViewModel", "getEnum",
    "getIndex", "getImage", "getFont", "getBlob", "values", "addListener", "removeListener", "fire",
    "push", "insert", "shift", "pop", "swap", "clear", "draw", "modulateOpacity",
    "advance", "frameOrigin", "data", "instance", "animation", "new", "bounds", "pointerDown",
    "pointerMove", "pointerUp", "pointerExit", "addToPath", "name", "isNumber", "isString", "isBoolean",
    "isColor", "hit", "id", "position", "rotation", "scale", "worldTransform", "scaleX",
    "scaleY", "decompose", "children", "parent", "node", "paint", "asPaint", "asPath",
    "positionAndTangent", "warp", "extract", "next", "isClosed", "markNeedsUpdate", "viewModel", "rootViewModel",
    "globalViewModel", "globalViewModelNames", "image", "blob", "size", "dataContext", "audio", "play",
    "playAtTime", "playInTime", "playAtFrame", "playInFrame", "stop", "pause", "resume", "seek",
    "seekFrame", "volume", "completed", "time", "timeFrame", "sampleRate", "duration", "setTime",
    "setTimeFrames", "setTimePercentage", "previousPosition", "timeStamp", "isPointerEvent", "isKeyboardEvent", "isTextInput", "isFocus",
    "isReportedEvent", "isViewModelChange", "isNone", "isGamepadConnected", "isGamepadEvent", "isGamepadDisconnected", "asPointerEvent", "asKeyboardEvent",
    "asTextInput", "asFocus", "asReportedEvent", "asViewModelChange", "asGamepadConnected", "asGamepadEvent", "asGamepadDisconnected", "gamepadEvent",
    "gamepadConnected", "gamepadDisconnected", "asNone", "key", "alt", "control", "meta", "text",
    "phase", "delaySeconds", "deviceId", "buttonMask", "remove", "removeAt", "removeAllOf", "write",
    "upload", "view", "setPipeline", "setVertexBuffer", "setIndexBuffer", "setBindGroup", "setViewport", "setScissorRect",
    "setStencilReference", "setBlendColor", "drawIndexed", "finish", "beginRenderPass", "beginFrame", "endFrame", "colorView",
    "depthView", "resize", "set", "canvas", "gpuCanvas", "features", "shader", "format",
    "gpuTarget", "sampleCount", "andThen", "catch", "finally", "cancel", "onCancel", "getStatus",
    "decodeImage", "requestFeatures", "transpose", "transformPoint", "transformVec4", "writeToBuffer", "invertAffine", "writeVec4",
    "axes", "gamepadMapping", "mapping", "isStandardMapping", "buttons", "buttonPressed", "buttonValue", "axis",
    "west", "south", "north", "east", "leftShoulder", "rightShoulder", "back", "forward",
    "leftStickButton", "rightStickButton", "dpadUp", "dpadDown", "dpadLeft", "dpadRight", "leftStick", "rightStick",
    "start", "leftTrigger", "rightTrigger", "leftTriggerPressed", "rightTriggerPressed", "changeKind", "changeIndex", "changeValue",
    "hasStandardButtonIntent", "hasStandardAxisIntent", "intentButton", "intentAxis", "modulateColor", "setColorModulation", "propertyKey", "drawModulated",
    "number", "boolean", "string", "append", "line", "lines", "hitTest", "caret",
    "selectionRects", "glyph", "glyphs", "path", "glyphPath", "withOptions", "hasGlyph", "axisValue",
    "lineHeight", "decode", "font", "ascent", "descent", "capHeight", "xHeight", "weight",
    "isItalic", "sizing", "overflow", "align", "wrap", "wordBreak", "origin", "direction",
    "maxWidth", "maxHeight", "paragraphSpacing", "lineCount", "glyphCount", "baseline", "bottom", "top",
    "textIndex", "firstIndex", "lastIndex", "x", "y", "isEmpty", "index", "ltr",
    "rtl", "auto", "left", "right", "center", "end", "autoWidth", "autoHeight",
    "fixed", "visible", "hidden", "clipped", "ellipsis", "noWrap", "breakWord", "normal",
    "breakAll", "letterSpacing", "foregroundColor", "min", "max", "default", "status", "statusText",
    "ok", "url", "headers", "arrayBuffer", "header", "decodeFile", "artboardNames", "bindableArtboard",
    "getArtboard", "delta", "precise", "pointerScroll",
};
// Follows the array by itself, now 364 entries. It bounds the compile-time search as well as the
// filling of the slot table, whose 16-bit values hold an index plus 1.
inline constexpr size_t kAtomCount = sizeof(kAtomNames) / sizeof(kAtomNames[0]);

// Turns a table index into an atom number by stepping over the two unused numbers. Index 16
// ("type") stays 16 and index 17 ("invert") becomes 18. The second test uses 283, not 284, because
// it looks at the index, which already lags the number by one there: index 282 ("string") gives
// 283 and index 283 ("append") gives 285. The last index, 363, gives 365.
constexpr int16_t atomNumber(size_t index) {
    return int16_t(index + (index >= 17 ? 1 : 0) + (index >= 283 ? 1 : 0));
}

// Being consteval, it runs only in the compiler, so the linear search costs nothing at run time
// and the result can serve as a case label. atom("length") is 0, so 0 is a real atom and must not
// be read as "none".
consteval int16_t atom(std::string_view name) {
    for (size_t i = 0; i < kAtomCount; ++i) {
        if (kAtomNames[i] == name) return atomNumber(i);
    }
    // A throw can't be part of a constant expression, so reaching it turns a misspelt or unlisted
    // name into a build error.
    throw "not an atom name";
}

// Runtime lookup through the hashed slot table; -1 for no atom.
int16_t lookupAtom(const char* name, size_t length);
} // namespace rive::lua
