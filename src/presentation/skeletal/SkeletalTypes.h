#pragma once
// The skeletal-animation classes and CUtil's skeleton spawning.
void register_skeletal_types();
