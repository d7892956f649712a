#pragma once
// Describes the account SDK bridge and the analytics wrapper to the registry; safe to call again.
void register_platform_types();
