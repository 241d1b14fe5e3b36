#include <d3d12.h>
#include <gtest/gtest.h>
TEST(D3D12, Placeholder) {}
