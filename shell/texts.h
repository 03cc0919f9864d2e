// Every Japanese text of the plug-in, as Shift_JIS (code page 932) bytes, which is
// what the editor displays. The UTF-8 form of each stands in its comment.
#pragma once

// Track bar labels, padded for the host's fixed-width display.
#define TEXT_CHROMA_WIDTH "\x90" "F\x8D\xB7\x95\x9D  "                // 色差幅␣␣
#define TEXT_EDGE_SENS_UPPER "EG\x8A\xB4\x93xU"                      // EG感度U
#define TEXT_EDGE_SENS_LOWER "EG\x8A\xB4\x93xD"                      // EG感度D
#define TEXT_EDGE_SPLIT_PCT "EG\x8F\xE3\x89\xBA%"                    // EG上下%
#define TEXT_EDGE_FILL "EG\x95\xE2\x8A\xAE"                          // EG補完
#define TEXT_GRAIN_PIXELS "\x91\xE5\x97\xB1P\x90\x94 "               // 大粒P数␣
#define TEXT_ROUND_STRENGTH "\x8A\xDB\x82\xDF\x8B\xAD\x93x"          // 丸め強度
#define TEXT_PEN_TIP "\x8E\xE8\x83y\x83\x93\x90\xE6"                 // 手ペン先
#define TEXT_HOLD_FRAMES "\x8E\xE8\x8E\x9D\x91\xB1" "F "             // 手持続F␣
#define TEXT_MASK_TYPE "\xCF\xBD\xB8Type"                            // ﾏｽｸType
#define TEXT_MASK_COLOR1 "\xCF\xBD\xB8\x90" "F1"                     // ﾏｽｸ色1
#define TEXT_MASK_COLOR2 "\xCF\xBD\xB8\x90" "F2"                     // ﾏｽｸ色2
#define TEXT_HEAD_FRAME "\x94\xE4\x8Ar\x93\xAA" "F"                  // 比較頭F

// Check box labels.
#define TEXT_RECORD_HAND_WORK \
    "\x8E\xE8\x93\xAE\x8F" "C\x90\xB3\x8BL\x98^(\x83y\x83\x93\x90\xE6\x82P\x82\xCD\x93h\x92\xD7\x82\xB5)"  // 手動修正記録(ペン先１は塗潰し)
#define TEXT_PRECISE_CHROMA \
    "\x90" "F\x8D\xB7\x95\x9D\x8D\x82\x90\xB8\x93x(\x8E\xC0\x8C\xB1\x92\x86)"  // 色差幅高精度(実験中)
#define TEXT_DESPECKLE_BEFORE_FILL \
    "\x93\xE0" "EG\x95\xE2\x8A\xAE\x91O\x82\xC9\x8C\xC7\x97\xA7\x97\xB1\x8Eq\x8F\x9C\x8B\x8E"  // 内EG補完前に孤立粒子除去
#define TEXT_INNER_EDGE_OVERLAY                                                                \
    "\x93\xE0\x95\x94\x83G\x83" "b\x83W\x83I\x81[\x83o\x81[\x83\x8C\x83" "C(EG\x8A\xB4\x93x\x82\xC5)"  // 内部エッジオーバーレイ(EG感度で)
#define TEXT_ERASE_LARGE_GRAINS \
    "\x91\xE5\x97\xB1\x8E\xA9\x93\xAE\x8F\xC1\x8B\x8E(\x91\xE5\x97\xB1P\x90\x94\x82\xC5\x8Ew\x92\xE8)"  // 大粒自動消去(大粒P数で指定)
#define TEXT_STRONG_ROUNDING "\x83G\x83" "b\x83W\x8B\xAD\x8A\xDB\x82\xDF"  // エッジ強丸め
#define TEXT_SHOW_BACKGROUND \
    "\x94w\x8Ci\xCC\xDA\xB0\xD1\x82\xF0\x8Am\x94" "F(\x88\xCA\x92u\x8D\x87\x82\xB9\x97p)"  // 背景ﾌﾚｰﾑを確認(位置合せ用)
#define TEXT_DEBUG_SPLIT "dubug\x97p4\x95\xAA\x8A\x84"  // dubug用4分割

// Filter window: title, message box, buttons and the control font.
#define TEXT_TITLE_FORMAT "Mokurina(\x8E\xE8\x93\xAE\x8F" "C\x90\xB3Step\x90\x94=%d)"  // Mokurina(手動修正Step数=%d)
#define TEXT_CSV_OPEN_FAILED                                                           \
    "\x8E\xE8\x93\xAE\x8F" "C\x90\xB3\x83" "f\x81[\x83^(CSV)\x83t\x83@\x83" "C\x83\x8B" \
    "\x82\xAA\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1[%s]"  // 手動修正データ(CSV)ファイルが開けません[%s]
#define TEXT_MESSAGE_CAPTION "Mokurina\x83t\x83" "B\x83\x8B\x83^"  // Mokurinaフィルタ
#define TEXT_UNDO_BUTTON "\x8E\xE8\x93\xAE\x8F" "C\x90\xB3Undo"   // 手動修正Undo
#define TEXT_LOAD_BUTTON "\x8E\xE8\x93\xAE\x8F" "C\x90\xB3LOAD"   // 手動修正LOAD
#define TEXT_SAVE_BUTTON "\x8E\xE8\x93\xAE\x8F" "C\x90\xB3SAVE"   // 手動修正SAVE
#define TEXT_HEAD_FRAME_BUTTON "\x8C\xBB\xCC\xDA\xB0\xD1\x82\xF0\x94\xE4\x8Ar\x93\xAA" "F"  // 現ﾌﾚｰﾑを比較頭F
#define TEXT_CONTROL_FONT "\x82l\x82r \x82o\x83S\x83V\x83" "b\x83N"  // ＭＳ Ｐゴシック
