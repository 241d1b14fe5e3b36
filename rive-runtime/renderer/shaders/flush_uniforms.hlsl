// The per-flush uniform block (FlushUniforms, 256 bytes) and the per-draw words.
cbuffer FlushUniforms : register(b0) {
  float u_gradInverseViewportY;
  float u_tessInverseViewportY;
  float u_renderTargetInverseViewportX;
  float u_renderTargetInverseViewportY;
  uint u_renderTargetWidth;
  uint u_renderTargetHeight;
  uint u_colorClearValue;
  uint u_coverageClearValue;
  int4 u_renderTargetUpdateBounds;
  float2 u_atlasContentInverseViewport;
  int2 u_frameValues;
  uint u_coverageBufferPrefix;
  uint u_pathIDGranularity;
  float u_vertexDiscardValue;
  uint u_interlockMode;
  uint u_frameMode;
  uint u_wireframe;
};

// The first word is the first instance of an instanced draw (SV_InstanceID
// starts at 0 whatever the draw's start instance); the second the base word
// of the msaa patch draws.
cbuffer DrawUniforms : register(b1) {
  uint u_baseInstance;
  uint u_drawBaseWord;
};
