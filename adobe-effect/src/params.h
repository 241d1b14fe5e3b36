// The effect's 29 parameters, the arbitrary-data values ("UGT1" + u32 length +
// UTF-8 JSON) with their callback, UI updates, user changes, and the readers of
// what the effect plays (template reference, field values, library picks).
#pragma once

#include "formats.h"
#include "host_adapter.h"

#include <utility>

namespace ulvo::adobe {

enum ParamIndex : int32_t {
  kParamTemplateFile = 1,
  kParamTemplate = 2,
  kParamFieldValues = 3,
  kParamFields = 4,
  kParamHold = 5,
  kParamHoldPoint = 6,
  kParamOutAtClipEnd = 7,
  kParamOutLead = 8,
  kParamInAtClipStart = 9,
  kParamDesignSize = 10,
  kParamDesignWidth = 11,
  kParamDesignHeight = 12,
  kParamComposite = 13,
  kParamTrigger = 14,
  kParamLibraryPick = 15,
  kParamStatus = 16,
  kParamCount = 29,
};
inline int32_t ValueFieldParam(int k) { return 15 + 2 * k; }  // k = 1..6
inline int32_t ValueSliderParam(int k) { return 16 + 2 * k; }

PF_Err ParamsSetup(const Host& host);
PF_Err ArbitraryCallback(const Host& host, PF_ArbParamsExtra* extra);
PF_Err UpdateParamsUi(const Host& host);
PF_Err UserChangedParam(const Host& host, int32_t changedIndex);

std::string ReadArbText(const Host& host, PF_Handle handle);
PF_Handle NewArbHandle(const Host& host, const std::string& text);
// Stores a new value in the parameter; on failure (4) the previous value stays.
PF_Err SetArbParam(const Host& host, int32_t index, const std::string& text);

TemplateRef CurrentTemplateRef(const Host& host);
FieldValues CurrentFieldValues(const Host& host);
std::pair<TemplateRef, FieldValues> ResolveLibraryPick(const Host& host);
std::string ReadPickHandOver(uint32_t pick);
uint32_t PickNumber(double sliderValue);  // 0: no pick

struct Template;
// Menu texts, interned: they stay valid for the life of the process, as the host needs.
const char* TriggerMenuText(const Template& t, bool full, int16_t& count);
int16_t ValueMenuCount(const Template& t, bool full);
const char* ValueMenuText(const Template& t, bool full);
std::string TriggerNumbersText(const Template& t);
const char* InternMenuText(const std::string& text);

}  // namespace ulvo::adobe
