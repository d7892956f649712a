#pragma once
// Registers the boot library's classes for documents and scripts; safe to call more than once.
void register_boot_types();
