#include "state/EmbeddedResources.h"

#include "state/EmbeddedResourcesPresetTable.h"

#include <EmbeddedResourceData.h>

#include <cstring>

static_assert (EmbeddedResourceData::namedResourceListSize == EmbeddedResources::resourceCount,
               "resources/CMakeLists.txt and the resource count disagree");
static_assert (EmbeddedResources::factoryPresetCount <= EmbeddedResources::resourceCount);

namespace EmbeddedResources
{
const char* const* const namedResourceList = EmbeddedResourceData::namedResourceList;
const char* const* const fileNames = EmbeddedResourceData::originalFilenames;

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)
        return nullptr;

    // The generated lookup switches on a 31-multiplier hash of the name and never compares the name
    // itself, so a different text with the same hash would get some resource's bytes. Only a name
    // that really is in the list is answered.
    int size = 0;
    const char* data = EmbeddedResourceData::getNamedResource (resourceNameUTF8, size);
    if (data == nullptr || size <= 0)
        return nullptr;

    for (int i = 0; i < resourceCount; ++i)
    {
        if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)
        {
            dataSizeInBytes = size;
            return data;
        }
    }
    return nullptr;
}
} // namespace EmbeddedResources
