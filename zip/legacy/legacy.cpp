// Placeholder until the legacy decoders land: the members are refused as unsupported.
#include "zip/legacy/legacy.h"

#include "arcsupport/arcsupport.h"

void ZipUnshrink() { ArchiveStatus = kStatusUnsupported; }
void ZipExpand() { ArchiveStatus = kStatusUnsupported; }
void ZipExplode() { ArchiveStatus = kStatusUnsupported; }
