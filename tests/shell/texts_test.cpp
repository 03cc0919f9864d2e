// Every Japanese text is stored as its code page 932 bytes.
#include "shell/texts.h"
#include "plugin/filter_table.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

std::string to_cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    // iconv_open reports failure as -1 cast to the handle type, not as null.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8;
    // Large enough for any input: a code page 932 character takes at most two bytes, and a UTF-8
    // character at least one.
    std::string out(in.size() * 2 + 4, '\0');
    // iconv moves these pointers and lowers the two counts as it goes, so it works on variables
    // separate from the strings.
    char* inp = in.data();
    char* outp = out.data();
    size_t inleft = in.size(), outleft = out.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    EXPECT_NE(r, static_cast<size_t>(-1)) << utf8;
    // outleft is the unused space; cutting it off removes the zero padding, which would otherwise
    // make the comparison fail.
    out.resize(out.size() - outleft);
    return out;
}

struct TextCase {
    const char* stored;
    const char* utf8;
};

// The first 13 entries must follow the order of the track bars and the next 8 that of the check
// boxes, because TableLabelsAreTheStoredTexts finds them by position. New texts that are not
// labels belong after these 21.
const TextCase TEXTS[] = {
    {TEXT_CHROMA_WIDTH, "色差幅  "},
    {TEXT_EDGE_SENS_UPPER, "EG感度U"},
    {TEXT_EDGE_SENS_LOWER, "EG感度D"},
    {TEXT_EDGE_SPLIT_PCT, "EG上下%"},
    {TEXT_EDGE_FILL, "EG補完"},
    {TEXT_GRAIN_PIXELS, "大粒P数 "},
    {TEXT_ROUND_STRENGTH, "丸め強度"},
    {TEXT_PEN_TIP, "手ペン先"},
    {TEXT_HOLD_FRAMES, "手持続F "},
    {TEXT_MASK_TYPE, "ﾏｽｸType"},
    {TEXT_MASK_COLOR1, "ﾏｽｸ色1"},
    {TEXT_MASK_COLOR2, "ﾏｽｸ色2"},
    {TEXT_HEAD_FRAME, "比較頭F"},
    {TEXT_RECORD_HAND_WORK, "手動修正記録(ペン先１は塗潰し)"},
    {TEXT_PRECISE_CHROMA, "色差幅高精度(実験中)"},
    {TEXT_DESPECKLE_BEFORE_FILL, "内EG補完前に孤立粒子除去"},
    {TEXT_INNER_EDGE_OVERLAY, "内部エッジオーバーレイ(EG感度で)"},
    {TEXT_ERASE_LARGE_GRAINS, "大粒自動消去(大粒P数で指定)"},
    {TEXT_STRONG_ROUNDING, "エッジ強丸め"},
    {TEXT_SHOW_BACKGROUND, "背景ﾌﾚｰﾑを確認(位置合せ用)"},
    {TEXT_DEBUG_SPLIT, "dubug用4分割"},
    {TEXT_TITLE_FORMAT, "Mokurina(手動修正Step数=%d)"},
    {TEXT_CSV_OPEN_FAILED, "手動修正データ(CSV)ファイルが開けません[%s]"},
    {TEXT_MESSAGE_CAPTION, "Mokurinaフィルタ"},
    {TEXT_UNDO_BUTTON, "手動修正Undo"},
    {TEXT_LOAD_BUTTON, "手動修正LOAD"},
    {TEXT_SAVE_BUTTON, "手動修正SAVE"},
    {TEXT_HEAD_FRAME_BUTTON, "現ﾌﾚｰﾑを比較頭F"},
    {TEXT_CONTROL_FONT, "ＭＳ Ｐゴシック"},
};

TEST(Texts, StoredAsCodePage932) {
    for (const TextCase& c : TEXTS) EXPECT_EQ(std::string(c.stored), to_cp932(c.utf8)) << c.utf8;
}

TEST(Texts, HalfWidthKatakanaAreSingleBytes) {
    // "ﾏｽｸ" in half-width katakana is three single bytes, not six.
    EXPECT_EQ(std::string(TEXT_MASK_TYPE).size(), 7u);
    // 0xCF is the single-byte code of the first kana. The size of 7 is three kana plus the four
    // letters of Type.
    EXPECT_EQ(static_cast<unsigned char>(TEXT_MASK_TYPE[0]), 0xCF);
}

TEST(Texts, TableLabelsAreTheStoredTexts) {
    const FILTER_DLL* t = GetFilterTable();
    for (int i = 0; i < 13; ++i) EXPECT_EQ(std::string(t->track_name[i]), TEXTS[i].stored);
    // Check box labels start after the 13 track labels, so check box 0 is compared with TEXTS[13].
    for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(t->check_name[i]), TEXTS[13 + i].stored);
}

}  // namespace
