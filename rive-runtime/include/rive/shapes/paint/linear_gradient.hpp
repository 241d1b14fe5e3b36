// rive::LinearGradient: colours a shape paint by its stops between a start
// and an end point; the base of the radial and angular kinds, which differ
// only in the shader they make.
#pragma once
#include "rive/generated/linear_gradient_base.hpp"
#include "rive/renderer.hpp"
#include <vector>

namespace rive {
class Factory;
class GradientStop;
class Node;
class ShapePaint;

class LinearGradient : public LinearGradientBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void buildDependencies() override;
  void update(ComponentDirt value) override;
  // Makes the shader on `paint` at the render opacity times `opacity`.
  void applyTo(RenderPaint* paint, float opacity);
  // The same at `opacity` alone, for a paint drawn at an opacity of its own.
  void applyWithOpacity(RenderPaint* paint, float opacity);

  float renderOpacity() const { return m_renderOpacity; }
  void renderOpacity(float value);
  const std::vector<GradientStop*>& stops() const { return m_stops; }
  void markStopsDirty() { addDirt(ComponentDirt::Paint | ComponentDirt::Stops); }
  bool hasVisibleStop() const { return m_someVisible; }
  bool hasTransparentStop() const { return m_someTransparent; }

 protected:
  virtual void makeGradient(RenderPaint* paint, Vec2D start, Vec2D end, const ColorInt colors[],
                            const float positions[], size_t count);
  Factory* factory() const;

  void startXChanged() override { addDirt(ComponentDirt::Transform); }
  void startYChanged() override { addDirt(ComponentDirt::Transform); }
  void endXChanged() override { addDirt(ComponentDirt::Transform); }
  void endYChanged() override { addDirt(ComponentDirt::Transform); }
  void opacityChanged() override { addDirt(ComponentDirt::Paint); }
  void gradientTranslationXChanged() override { addDirt(ComponentDirt::Transform); }
  void gradientTranslationYChanged() override { addDirt(ComponentDirt::Transform); }
  void gradientRotationChanged() override { addDirt(ComponentDirt::Transform); }
  void gradientScaleXChanged() override { addDirt(ComponentDirt::Transform); }
  void gradientScaleYChanged() override { addDirt(ComponentDirt::Transform); }

 private:
  std::vector<GradientStop*> m_stops;
  ShapePaint* m_paint = nullptr;
  Node* m_node = nullptr;
  float m_renderOpacity = 1.0f;
  // The cells of the last shader: colours with opacity applied, positions.
  std::vector<ColorInt> m_colors;
  std::vector<float> m_positions;
  bool m_someVisible = false, m_someTransparent = false;
};
}  // namespace rive
