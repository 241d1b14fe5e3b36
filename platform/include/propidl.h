// PROPVARIANT, the tagged value of property stores and Media Foundation
// attributes: the members this system uses, with PropVariantInit and
// PropVariantClear for the value kinds that own nothing.
#pragma once

#include <windows.h>

#include <string.h>

#ifndef GUID_NULL
#define GUID_NULL \
  GUID {}
#endif

typedef unsigned short VARTYPE;

enum VARENUM { VT_EMPTY = 0, VT_I4 = 3, VT_R8 = 5, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_CLSID = 72 };

typedef struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    DOUBLE dblVal;
    CLSID* puuid;
  };
} PROPVARIANT;

typedef const PROPVARIANT& REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT* value) { memset(value, 0, sizeof(*value)); }
inline HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PropVariantInit(value);
  return S_OK;
}
