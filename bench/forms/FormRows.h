#pragma once

// The rows of the forms table: each fast form of a stage on its own row, after the row of the
// stage's plain reference (the one its equivalence tests compare every form with). Each subsystem's
// file adds its rows; FormsTable.cpp times them.

#include <functional>
#include <string>
#include <vector>

namespace vyrforms
{
constexpr double kRate = 48000.0;

// Processes a block of stereo audio in place.
using BlockFunction = std::function<void (float* const*, int)>;

struct FormRow
{
    std::string name;
    std::function<BlockFunction()> make; // a freshly prepared form
    bool reference = false;              // the rows after it are measured against it
};

// The stages (StageForms.cpp).
void addOutputStageRows (std::vector<FormRow>& rows);
void addTypeStageRows (std::vector<FormRow>& rows);
void addTubeStageRows (std::vector<FormRow>& rows);
void addEightLaneStageRows (std::vector<FormRow>& rows);
void addDuckerRows (std::vector<FormRow>& rows);
void addStereoSpreadRows (std::vector<FormRow>& rows);

// The primitives (PrimitiveForms.cpp).
void addTanhDriveRows (std::vector<FormRow>& rows);
void addAllpassRows (std::vector<FormRow>& rows);
void addDriftRows (std::vector<FormRow>& rows);

// The delay lines and line banks (LineForms.cpp).
void addDelayLineRows (std::vector<FormRow>& rows);

// The reverbs (ReverbForms.cpp).
void addReverbRows (std::vector<FormRow>& rows);
void addModelReverbRows (std::vector<FormRow>& rows);
void addReflectionClusterRows (std::vector<FormRow>& rows);
void addModelVoiceRows (std::vector<FormRow>& rows);

// The delay engine (EngineForms.cpp).
void addDelayEngineRows (std::vector<FormRow>& rows);
} // namespace vyrforms
