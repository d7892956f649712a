#pragma once
// The legacy label's text tween: types a text out into the label, character by character.
//
//   tween::type_text(label, "<b>Hi</b> there", 0.8f, true);  // "<b>H", "<b>Hi", ... then the whole text
#include <string>

#include "engine/tween/tween.h"

namespace engine {

class Text;

namespace tween {
// Replaces the label's text by a growing part of `end` over duration seconds: the number of shown
// characters follows the tween's eased position. With rich_text, tags are kept whole and take no
// time: a step shows the raw text up to its last shown character, the whole text at the end. The
// label is the tween's target.
Ref<Tweener<float>> type_text(Text* label, std::string end, float duration, bool rich_text);
}  // namespace tween

}  // namespace engine
