// The small scene the Windows checks key on both builds: a textured background take,
// two footage frames with a subject, and a hand-work file.
#pragma once

#include <string>

namespace winhost {

// Writes background.png, subject0.png, subject1.png (250 x 190) and hand_work.csv into
// `directory`. False if a file cannot be written.
bool write_scene(const std::string& directory);

}  // namespace winhost
