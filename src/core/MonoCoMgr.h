#pragma once
// A hidden, kept component that lends the engine's per-component routines to code without a
// component of its own.
#include "core/SingletonMono.h"

class MonoCoMgr : public SingletonMono<MonoCoMgr> {};
