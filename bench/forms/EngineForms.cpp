// The delay engine's forms: its plain reference against its block rendering.
#include "bench/forms/FormRows.h"

#include "dsp/engine/DelayEngine.h"
#include "processor/EnginePair.h"
#include "fixtures/reference/DelayEngineReference.h"

#include <memory>
#include <vector>

namespace vyrforms
{
// One delay engine at the parameter defaults: its reference, which renders every frame on its own,
// against its block rendering (resting runs, steady taps and one-pass sub-blocks).
void addDelayEngineRows (std::vector<FormRow>& rows)
{
    for (const bool reference : { true, false })
        rows.push_back ({ reference ? "delay engine: plain reference" : "delay engine: block rendering",
                          [reference]
                          {
                              EngineBlockSettings settings;
                              settings.values = kEngineParameterDefaults;
                              settings.delayTimeMs = settings.values[kTimeMs];
                              auto engine = std::make_shared<DelayEngine>();
                              engine->prepare (kRate, 512, settings);
                              return BlockFunction (
                                  [engine, settings, reference] (float* const* c, int n)
                                  {
                                      juce::AudioBuffer<float> buffer (c, 2, n);
                                      if (reference)
                                          DelayEngineReference (*engine).renderBlock (buffer, 2, n, settings);
                                      else
                                          engine->renderBlock (buffer, 2, n, settings);
                                  });
                          },
                          reference });
}
} // namespace vyrforms
