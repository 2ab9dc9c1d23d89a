#pragma once

// Lookup of the resources compiled into the plug-in: the 160 shipped presets, six images, four fonts
// and four icons. Their bytes are generated at build time from resources/ (one constant per resource,
// such as EmbeddedResourceData::VYR_NOTE_CLEAN_svg and its ...Size, in EmbeddedResourceData.h, which
// the product library sees); this header is the name-based access that works from anywhere.
namespace EmbeddedResources
{
constexpr int resourceCount = 174;

/** The resource names (for example "Default_qor") and, at the same positions, the source file names
    they were made from (for example "Default.qor"). resourceCount entries each; positions 0 to 159 are
    the shipped presets in the order of factoryPresetTable. */
extern const char* const* const namedResourceList; // any thread
extern const char* const* const fileNames;         // any thread

/** The bytes of the resource with this name, and their count in dataSizeInBytes. A null, empty or
    unknown name (a file name is not a resource name) gives null and a size of 0. */
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes); // any thread
} // namespace EmbeddedResources
