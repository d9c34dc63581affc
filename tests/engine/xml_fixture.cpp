/*
 * Builds XML configuration documents as trees of named nodes and, beside them, the C records that
 * reading those documents should give. InnerDoc and MainDoc turn value rules into text through
 * List, Num and XmlDoc::Set. ExpectedInner and ExpectedMain first lay down defaults, then for the
 * full form overlay the same rules with truncation, clamping and inheritance already applied. The
 * two sides are tied only by array index and by the position of a number in its list, so a changed
 * value, name order or list length has to be changed on both sides. ScratchDir stands apart and
 * gives a test a directory that lasts as long as the object.
 */
#include "xml_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "quilex/device_path.h"

namespace fixture {

/* ------------------------------------------------------------------------
 * Document
 * ---------------------------------------------------------------------- */

namespace {

// Cuts at each slash and keeps empty parts, so "a/b" gives "a" and "b", and "a/" gives "a" and "".
// The result has at least one part even for an empty path, which is why Remove may call back() on
// it unchecked.
std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that the last part is taken too: for "a/" start reaches 2, equal to the
    // size, and one empty part is still added. After the last part start is size + 1, which ends
    // the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Looks at direct children only and returns the first match. The pointer goes into the kids
// vector, so it is good only until that vector grows or loses an element.
Node* Find(Node& n, const std::string& name)
{
    for (Node& k : n.kids) {
        if (k.name == name) {
            return &k;
        }
    }
    return nullptr;
}

// Recurses depth first, indenting two spaces per level. Children are written in the order they
// were added.
void SerializeNode(const Node& n, int depth, std::string& out)
{
    std::string pad(static_cast<size_t>(depth) * 2, ' ');
    // A leaf stays on one line so that no padding or newline gets into its text. For a node with
    // children only the children are written; text set on such a node does not reach the output.
    if (n.kids.empty()) {
        out += pad + "<" + n.name + ">" + n.text + "</" + n.name + ">\n";
        return;
    }
    out += pad + "<" + n.name + ">\n";
    for (const Node& k : n.kids) {
        SerializeNode(k, depth + 1, out);
    }
    out += pad + "</" + n.name + ">\n";
}

}  // namespace

XmlDoc::XmlDoc() { root_.name = "Config"; }

// Walks down from the root one part at a time, adding each node that is not found. An element that
// exists gets its text replaced and keeps its children, so setting a path twice never makes a
// duplicate.
void XmlDoc::Set(const std::string& path, const std::string& text)
{
    Node* n = &root_;
    for (const std::string& part : Split(path)) {
        Node* k = Find(*n, part);
        if (k == nullptr) {
            n->kids.push_back(Node{part, "", {}});
            // The pointer is taken after push_back, because growth may move the siblings. The
            // parent n lives in another vector, so it is not moved by this.
            k = &n->kids.back();
        }
        n = k;
    }
    n->text = text;
}

bool XmlDoc::Remove(const std::string& path)
{
    std::vector<std::string> parts = Split(path);
    Node* n = &root_;
    // Stops one part short to reach the parent, since erasing needs the parent's vector. For a
    // path of one part the loop does not run and the root is the parent.
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        n = Find(*n, parts[i]);
        if (n == nullptr) {
            return false;
        }
    }
    for (auto it = n->kids.begin(); it != n->kids.end(); ++it) {
        if (it->name == parts.back()) {
            // Erasing destroys the whole subtree. The loop must be left at once, as the iterator
            // is no longer valid. A parent that loses its last child is then serialized as a leaf.
            n->kids.erase(it);
            return true;
        }
    }
    return false;
}

bool XmlDoc::Has(const std::string& path) const
{
    // Find takes a non-const node so that Set and Remove can share it; the cast serves only to
    // call it, and nothing is changed through the pointer.
    Node* n = const_cast<Node*>(&root_);
    for (const std::string& part : Split(path)) {
        n = Find(*n, part);
        if (n == nullptr) {
            return false;
        }
    }
    return true;
}

std::string XmlDoc::Serialize() const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    SerializeNode(root_, 0, out);
    return out;
}

void XmlDoc::Write(const std::string& hostFile) const
{
    std::ofstream f(hostFile, std::ios::out | std::ios::trunc);
    f << Serialize();
    // One check after the write also covers a failed open: a stream that could not open stays in
    // the failed state and drops the output.
    if (!f) {
        throw std::runtime_error("cannot write " + hostFile);
    }
}

// Nine significant digits are enough to bring any 32-bit float back unchanged. %g drops trailing
// zeros, so whole numbers such as 1612 come out without a decimal point and can serve for integer
// fields too.
std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.9g", v);
    return buf;
}

// Puts one space between the numbers and none at the ends; an empty vector gives an empty string.
std::string List(const std::vector<double>& values)
{
    std::string s;
    for (size_t i = 0; i < values.size(); i++) {
        if (i != 0) {
            s += ' ';
        }
        s += Num(values[i]);
    }
    return s;
}

ScratchDir::ScratchDir(const std::string& name)
{
    // The process id keeps test processes that run at the same time apart. Within one process the
    // name has to be unique: a second object with the same name would empty the directory of the
    // first.
    device = "/data/vendor/camera/engine_tests_" + std::to_string(getpid()) + "_" + name + "/";
    host = QRX::DevicePath(device);
    // Leftovers of an earlier run with the same process id are removed before the directory is
    // made, so a test starts with an empty one. Errors here throw and stop the test.
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code overload is used so that a failed removal is ignored instead of throwing out
    // of a destructor, which would end the process.
    std::filesystem::remove_all(host, ec);
}

/* ------------------------------------------------------------------------
 * Value rules of the full forms (all values exact in binary)
 * ---------------------------------------------------------------------- */

namespace {

// The index is the scene number s: InnerDoc writes the element named kScenes[s] and ExpectedInner
// fills index s of each per-scene array, so the order here decides which record a name belongs to.
const char* const kScenes[QX_TONE2_SCENE_NUM] = {
    "Landscape", "Portrait", "VividNight", "VividPortrait", "VividOthers", "ProNight", "ProPortrait",
    "ProOthers", "SuperNight", "Pelmoris", "VividFood", "Food", "Tavrin", "Pet",
};
// Indexed by lumin slot, and not in the order of kScenes although many names are shared. MainDoc
// writes kSlots[l] and ExpectedMain expects it in luminCfg[l].
const char* const kSlots[QX_TONE2_LUMIN_SLOT_NUM] = {
    "Landmark", "Pelmoris", "Pet", "ForeSingle", "ForeSoft", "ForeTele", "Portrait", "VividPortrait", "VividNight",
    "VividOthers", "VividFood", "ProPortrait", "ProNight", "ProOthers", "Food", "SuperNight", "Tavrin",
};
const char* const kNets[QX_TONE2_COLOR_NET_NUM] = {"MAIN", "WIDE", "TELE", "FORE", "FORETELE"};
const char* const kColorScenes[QX_TONE2_COLOR_SCENE_NUM] = {
    "Landmark", "Portrait", "VividPortrait", "VividNight", "VividOthers", "ProPortrait", "ProNight", "ProOthers",
    "SuperNight",
};

// Nets from QX_COLOR_NET_FORE on have just the first two colour scenes, Landmark and Portrait.
// MainDoc and ExpectedMain both loop to this count, so the document and the records cover the same
// pairs.
int ColorScenesOf(int net) { return net >= QX_COLOR_NET_FORE ? 2 : QX_TONE2_COLOR_SCENE_NUM; }

/* slight-DRC: scene s has (s % 4) + 1 entries; entry n value k. Entry 1 of an
 * odd scene gives only its first 5 numbers (the rest are entry 0's). */
int DrcCount(int s) { return s % 4 + 1; }
int DrcGiven(int s, int n) { return (n == 1 && s % 2 == 1) ? 5 : 19; }
double DrcValue(int s, int n, int k)
{
    // Position 0 is the light level, rising by 100 per entry. The special cases come before the
    // general formula at the end, which for scene 3, entry 2, position 4 gives 3 + 1 + 0.5 = 4.5.
    if (k == 0) {
        return 100.0 * n;
    }
    // The upper clamp shows only in scenes with s % 4 == 2. In odd scenes entry 1 stops after 5
    // numbers, so position 7 is taken from entry 0 and this 300 is never written.
    if (k == 7 && n == 1) {
        return 300.0; /* clamped to 128 */
    }
    if (k == 7 && n == 2) {
        return -5.0; /* clamped to 0 */
    }
    if (k == 2) {
        return 10.0 * s + n + 0.75; /* radiu, truncated */
    }
    if (k == 9 || k == 12) {
        return n % 2 + 0.5; /* truncated switches */
    }
    return s + n * 0.5 + k * 0.125;
}
/* The value an entry ends with at position k (inheritance from the previous entry). */
double DrcEffective(int s, int n, int k)
{
    int m = n;
    // Steps back until an entry gives position k itself. Entry 0 gives all 19, so the walk ends
    // there at the latest. In scene 1, entry 1, position 4 is its own 1 + 0.5 + 0.5 = 2, while
    // position 5 comes from entry 0 as 1 + 0.625 = 1.625.
    while (m > 0 && k >= DrcGiven(s, m)) {
        m--;
    }
    return DrcValue(s, m, k);
}

int EyeCount(int s) { return s % 3 + 1; }
// Entry 1 is short in every scene that has one, unlike the slight-DRC lists, where this depends on
// the scene as well.
int EyeGiven(int n) { return n == 1 ? 10 : 19; }
double EyeValue(int s, int n, int k) { return k == 0 ? 50.0 * n : s + n + k * 0.25; }
double EyeEffective(int s, int n, int k)
{
    int m = n;
    // Same backward walk as in DrcEffective. In scene 1, entry 1, position 10 is not given, so
    // entry 0 supplies 1 + 0 + 2.5 = 3.5.
    while (m > 0 && k >= EyeGiven(m)) {
        m--;
    }
    return EyeValue(s, m, k);
}

// Position 0 ends in .5 to show truncation: scene 2, entry 0 writes 12.5 and the record holds 12.
// The fourth number, 7, has no counterpart in ExpectedInner.
double SkinValue(int s, int n, int k)
{
    switch (k) {
    case 0:
        return 10.0 * (n + 1) + s + 0.5;
    case 1:
        return 0.5 + n * 0.25;
    case 2:
        return 0.25 + s / 64.0;
    default:
        return 7.0;
    }
}

// The full table is 6 rows of 15, that is 90 numbers. Even scenes give only the first two rows,
// which tests that the other 60 values keep their defaults.
int CmpLutGiven(int s) { return s % 2 == 0 ? 30 : 90; }
// Covers three cases: the list of 256 numbers, a short list of 10, and 0, for which InnerDoc
// leaves the element out altogether.
int VignettingGiven(int s) { return s == 0 ? 256 : (s == 1 ? 10 : 0); }

template <typename T>
std::vector<double> Seq(int n, T f)
{
    std::vector<double> v;
    for (int i = 0; i < n; i++) {
        v.push_back(f(i));
    }
    return v;
}

}  // namespace

/* ------------------------------------------------------------------------
 * Inner file
 * ---------------------------------------------------------------------- */

XmlDoc InnerDoc(Form form)
{
    XmlDoc d;
    // lite_bypass_tone is the one element of the minimal form. Its values are the same in both
    // forms, so ExpectedInner can set them before it looks at the form.
    if (form == Form::kMinimal) {
        for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
            d.Set(std::string("Tone/") + kScenes[s] + "/lite_bypass_tone", List({double(s), 100.0 + s}));
        }
        return d;
    }
    d.Set("Tone/common/thRatioFace", "-5.5");
    d.Set("Tone/common/realityDistance", "80.25");
    d.Set("Tone/common/enimalEyeEnhance", "1.5 1.25 0.5");
    d.Set("Tone/common/animalbypassNet2LV", "25");
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        const std::string b = std::string("Tone/") + kScenes[s] + "/";
        d.Set(b + "use_P3_ccm", Num(s % 2));
        d.Set(b + "check_exif_valid", Num((s + 1) % 2));
        d.Set(b + "check_skin_mask_valid", Num(s % 3 == 0));
        d.Set(b + "highPixRatioThresh", Num(0.125 * (s + 1)));
        d.Set(b + "pixValueThresh", List({100.0 + s, 200.0 + s}));
        d.Set(b + "rgThresh", List({0.25, 0.75 + s / 64.0}));
        d.Set(b + "lvThresh", List({-30.0 + s, 200.0 + s}));
        d.Set(b + "awbCurveLower", List({1.0 + s, 2.0, 3.0, 4.0}));
        d.Set(b + "awbCurveUpper", List({5.0, 6.0, 7.0, 8.0 + s}));
        d.Set(b + "lite_bypass_tone", List({double(s), 100.0 + s}));
        for (int n = 0; n < DrcCount(s); n++) {
            d.Set(b + "slightDrcParams/param" + std::to_string(n),
                  List(Seq(DrcGiven(s, n), [&](int k) { return DrcValue(s, n, k); })));
        }
        /* present after a gap: never read */
        d.Set(b + "slightDrcParams/param" + std::to_string(DrcCount(s) + 1), List(Seq(19, [](int) { return 9.0; })));
        const std::string a = b + "use_auto_compensation/";
        d.Set(a + "param_use", Num(s % 2));
        d.Set(a + "niter", Num(10 + s));
        d.Set(a + "use_roi", Num(s % 2));
        d.Set(a + "newFaceAE", "1");
        d.Set(a + "param_limit_expo", List({5000.0 + s, 20.0 + s}));
        d.Set(a + "param_lvl", List(Seq(15, [&](int i) { return 150.0 - 10 * i + s; })));
        d.Set(a + "alpha_YV", List(Seq(15, [](int i) { return 0.5 + i / 32.0; })));
        d.Set(a + "param_tag", List(Seq(15, [](int i) { return 60.0 - i; })));
        d.Set(a + "param_gainlimit", List(Seq(15, [](int i) { return 1.0 + i * 0.5; })));
        d.Set(a + "param_gainMin", Num(0.25 + s / 16.0));
        d.Set(a + "faceAE_lut/contrast_lut", List(Seq(15, [&](int i) { return 10.0 * i + s; })));
        d.Set(a + "faceAE_lut/cmp_lv_lut", List(Seq(6, [](int i) { return 20.0 * i - 10; })));
        d.Set(a + "faceAE_lut/cmp_lut", List(Seq(CmpLutGiven(s), [&](int i) { return 7.0 * i - 300 + s; })));
        d.Set(a + "faceAE_lut/area_lut", List(Seq(11, [](int i) { return 5.0 * i; })));
        d.Set(a + "faceAE_lut/ratio_area_lut", List(Seq(11, [](int i) { return 100.0 - 3 * i; })));
        // The first number is 0.5 or 1.5, and ExpectedInner holds it truncated to 0 or 1.
        d.Set(b + "overExposureProtect", List({s % 2 + 0.5, 0.125, 0.875}));
        d.Set(b + "under_exposure_bypassHdr_aelv", Num(-s - 1));
        d.Set(b + "ccm_blend_desatMatrix", List(Seq(9, [&](int i) { return i / 8.0 + s; })));
        // The second and third numbers lie outside 0 to 1 on purpose: ExpectedInner holds 1.5 as 1
        // and -0.5 as 0.
        d.Set(b + "rgb2yuv_param", List({0.25, 1.5, -0.5, s / 16.0}));
        d.Set(b + "eyeRelight/enable", Num(s % 2));
        for (int n = 0; n < EyeCount(s); n++) {
            d.Set(b + "eyeRelight/param" + std::to_string(n),
                  List(Seq(EyeGiven(n), [&](int k) { return EyeValue(s, n, k); })));
        }
        d.Set(b + "fusionNet1RgbSkin/enable", "1");
        d.Set(b + "fusionNet1RgbSkin/liteBypass", List({1.0, 30.0 + s}));
        d.Set(b + "fusionNet1RgbSkin/fusionDecay", List({-2.0, double(s)}));
        for (int n = 0; n < 2; n++) {
            d.Set(b + "fusionNet1RgbSkin/param" + std::to_string(n),
                  List(Seq(4, [&](int k) { return SkinValue(s, n, k); })));
        }
        d.Set(b + "vignetting/enable", Num(s == 0));
        d.Set(b + "vignetting/blend_ratio", "0.5");
        if (VignettingGiven(s) > 0) {
            d.Set(b + "vignetting/param", List(Seq(VignettingGiven(s), [](int k) { return 1023.0 - k; })));
        }
        d.Set(b + "tone_dim", Num(s % 2 + 1));
        d.Set(b + "use_yuv_net2", Num(s % 3 == 1));
        d.Set(b + "use_yProtSunset", Num(s % 2));
        d.Set(b + "macro_bypassHdr", "1");
        d.Set(b + "use_3dlut", Num(s % 5 == 0));
        d.Set(b + "use_new_pipe", "1");
        d.Set(b + "net1_use_bf_ccm", Num(s % 2));
    }
    return d;
}

// Writes one scene's defaults into a record that the caller has already cleared. Lists with a
// count of 0 get only the count, and liteByPassTone is not touched, because it has no default. The
// braced initializers go by member order, so reordering a struct in tone_cfg.h would shift the
// values.
void DefaultScene(StTone2InnerCfgParams& in, int s)
{
    in.exif[s] = StExifCfgParams{0,      0,      0,      0.0f,   128.0f, 250.0f,
                                 {0.0f, 1.0f}, {-20.0f, 250.0f},
                                 {2.527072f, -2.135152f, -0.8393462f, 1.004651f},
                                 {10.03090f, -17.35431f, 8.315425f, -0.2633687f}};
    in.slightDrc[s].count = 0;
    StAutoCompCfgParams& a = in.autoComp[s];
    a.paramUse = 0;
    a.niter = 20;
    a.useRoi = 1;
    a.newFaceAE = 0;
    a.limitExpo[0] = 16;
    a.limitExpo[1] = 3200;
    const int32_t lv[15] = {139, 129, 119, 109, 99, 89, 70, 60, 40, 20, 0, -10, -20, -30, -40};
    const int32_t tag[15] = {53, 53, 53, 53, 53, 53, 50, 46, 42, 38, 34, 26, 15, 11, 7};
    for (int i = 0; i < 15; i++) {
        a.lvList[i] = lv[i];
        a.alphaYV[i] = 1.0f;
        a.lvTargetList[i] = tag[i];
        // The limit falls with the level at the same index: 8 for i up to 10 (levels 139 to 0), 4
        // for levels -10 and -20, and 2 for -30 and -40.
        a.gainLimitList[i] = i < 11 ? 8.0f : (i < 13 ? 4.0f : 2.0f);
    }
    a.gainMin = 0.5f;
    const int32_t contrast[15] = {4, 10, 20, 50, 70, 80, 100, 125, 150, 250, 400, 600, 850, 1200, 1600};
    const int32_t cmpLv[6] = {-12, 5, 50, 80, 100, 120};
    const int32_t rowA[15] = {-3240, -3040, -1680, -340, -100, 0, 0, 0, 200, 500, 800, 1400, 2000, 2200, 2400};
    const int32_t rowB[15] = {-3240, -3040, -1080, -340, -180, 0, 0, 0, 200, 500, 800, 1400, 2000, 2200, 2400};
    const int32_t rowC[15] = {-3240, -3040, -1280, -540, -380, 0, 0, 0, 200, 500, 600, 1200, 1600, 2000, 2400};
    const int32_t rowD[15] = {-3240, -3040, -1280, -540, -380, 0, 0, 200, 400, 500, 600, 1200, 1600, 2000, 2400};
    // One row per entry of cmpLvLut and one column per entry of contrastLut. Rows B and D are each
    // used for two neighbouring levels.
    const int32_t* rows[6] = {rowA, rowB, rowB, rowC, rowD, rowD};
    const int32_t ratio[11] = {0, 30, 80, 100, 100, 100, 100, 100, 100, 100, 100};
    for (int i = 0; i < 15; i++) {
        a.lutROI.contrastLut[i] = contrast[i];
    }
    for (int i = 0; i < 6; i++) {
        a.lutROI.cmpLvLut[i] = cmpLv[i];
        for (int c = 0; c < 15; c++) {
            // The table is stored flat, row after row: row 3, column 1 is index 46 and holds
            // rowC[1], -3040.
            a.lutROI.cmpLut[i * 15 + c] = rows[i][c];
        }
    }
    for (int i = 0; i < 11; i++) {
        a.lutROI.areaLut[i] = 10 * i;
        a.lutROI.ratioAreaLut[i] = ratio[i];
    }
    a.shotAlphaYV = 0.0f;
    in.overExposureProtect[s] = StOverExposureProtectParam{0, 0.0f, 0.9995f};
    in.underExposureBypassHdrAelv[s] = -20;
    const float ccm[9] = {0.6f, 0.3f, 0.1f, 0.1f, 0.5f, 0.3f, 0.2f, 0.3f, 0.6f};
    for (int i = 0; i < 9; i++) {
        in.ccmBlendDesatMatrix[s].ccmBlendDesatMatrix[i] = ccm[i];
    }
    in.rgb2yToneParam[s] = Rgb2yToneParam{0.3f, 0.6f, 0.1f, 0.0f};
    in.eyeRelight[s].eyeRelightEnable = 0;
    in.eyeRelight[s].eyeRelightNum = 0;
    in.skinFusion[s].skinFusionEnable = 0;
    in.skinFusion[s].liteBypass[0] = 0;
    in.skinFusion[s].liteBypass[1] = 220;
    in.skinFusion[s].fusionDecay[0] = -1;
    in.skinFusion[s].fusionDecay[1] = 0;
    in.skinFusion[s].skinFusionNum = 0;
    in.vignetting[s].enable = 0;
    in.vignetting[s].blendRatio = 1.0f;
    for (int i = 0; i < QX_TONE2_VIGNETTING_PARAM_NUM; i++) {
        in.vignetting[s].param[i] = 1023;
    }
    in.toneDim[s] = 0;
    in.useYuvNet2[s] = 0;
    in.useYProtSunset[s] = 0;
    in.macroBypassHdr[s] = 0;
    in.use3dLut[s] = 0;
    in.useNewPipe[s] = 0;
    in.net1UseBfCcm[s] = 0;
}

void ExpectedInner(Form form, StTone2InnerCfgParams& in)
{
    // Needed before DefaultScene, which does not write the unused list entries; without it they
    // would hold whatever the caller's memory had.
    std::memset(&in, 0, sizeof(in));
    in.commonCfg = StTone2CommonCfgParams{-10.0f, 90.0f, {1.0f, 1.0f, 0.0f}, 0};
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        DefaultScene(in, s);
        in.liteByPassTone[s].liteByPassTone[0] = s;
        in.liteByPassTone[s].liteByPassTone[1] = 100 + s;
    }
    if (form == Form::kMinimal) {
        return;
    }
    // From here on the full form overwrites the defaults. What its document does not give, such as
    // the rest of a short table, keeps the value set above.
    in.commonCfg = StTone2CommonCfgParams{-5.5f, 80.25f, {1.5f, 1.25f, 0.5f}, 25};
    for (int s = 0; s < QX_TONE2_SCENE_NUM; s++) {
        StExifCfgParams& e = in.exif[s];
        e.useP3Ccm = s % 2;
        e.isCheckExif = (s + 1) % 2;
        e.isCheckMaskValid = s % 3 == 0;
        e.maskLowPixValueRatio = 0.125f * (s + 1);
        e.maskPixValueLowTh = 100.0f + s;
        e.maskPixValueHighTh = 200.0f + s;
        e.rgThresh[0] = 0.25f;
        e.rgThresh[1] = 0.75f + s / 64.0f;
        e.lvThresh[0] = -30.0f + s;
        e.lvThresh[1] = 200.0f + s;
        const float lower[4] = {1.0f + s, 2.0f, 3.0f, 4.0f};
        const float upper[4] = {5.0f, 6.0f, 7.0f, 8.0f + s};
        for (int i = 0; i < 4; i++) {
            e.awbCurveLower[i] = lower[i];
            e.awbCurveUpper[i] = upper[i];
        }

        StSlightDrcCfgParams& r = in.slightDrc[s];
        r.count = DrcCount(s);
        for (int n = 0; n < r.count; n++) {
            // Reads through DrcEffective, not DrcValue, so inherited positions are right. The
            // conversion to int below drops the fraction: radiu for scene 3, entry 2 is 32.75 and
            // becomes 32.
            auto v = [&](int k) { return static_cast<float>(DrcEffective(s, n, k)); };
            r.lightLev[n] = static_cast<int32_t>(v(0));
            // Positions 1 and 2 are epsValue and radiu in that order, so the indices here do not
            // rise line by line.
            r.enhance[n].radiu = static_cast<int32_t>(v(2));
            r.enhance[n].epsValue = v(1);
            r.enhance[n].enhanceRatio = v(3);
            r.globalCurve[n] = QxStGlobalCurve{v(4), v(5)};
            float maxGain = v(7);
            // In scene 2 the three entries give 2.875, 300 and -5 and end as 2.875, 128 and 0. The
            // clamp comes after inheritance.
            maxGain = maxGain < 0.0f ? 0.0f : (maxGain > 128.0f ? 128.0f : maxGain);
            r.gain[n] = StSlightDrcGain{v(6), maxGain, v(8)};
            r.clip[n] = StSlightDrcClip{static_cast<int32_t>(v(9)), {v(10), v(11)}};
            r.ccmBlend[n] = StSlightDrcCcmBlend{static_cast<int32_t>(v(12)), {v(13), v(14)}};
            r.noLongFrameMaxGain[n] = v(15);
            r.motionReduceExpoMaxGain[n] = v(16);
            r.stGainLimitRatio[n] = v(17);
            r.stGainLimitEndValue[n] = v(18);
        }

        StAutoCompCfgParams& a = in.autoComp[s];
        a.paramUse = s % 2;
        a.niter = 10 + s;
        a.useRoi = s % 2;
        a.newFaceAE = 1;
        // The pair is the other way round from the document, which writes 5000 + s first and 20 +
        // s second; the record has the smaller number at index 0.
        a.limitExpo[0] = 20 + s;
        a.limitExpo[1] = 5000 + s;
        for (int i = 0; i < 15; i++) {
            a.lvList[i] = 150 - 10 * i + s;
            a.alphaYV[i] = 0.5f + i / 32.0f;
            a.lvTargetList[i] = 60 - i;
            a.gainLimitList[i] = 1.0f + i * 0.5f;
            a.lutROI.contrastLut[i] = 10 * i + s;
        }
        a.gainMin = 0.25f + s / 16.0f;
        for (int i = 0; i < 6; i++) {
            a.lutROI.cmpLvLut[i] = 20 * i - 10;
        }
        // Even scenes replace indices 0 to 29 only, so indices 30 to 89 still hold the rows
        // written by DefaultScene.
        for (int i = 0; i < CmpLutGiven(s); i++) {
            a.lutROI.cmpLut[i] = 7 * i - 300 + s;
        }
        for (int i = 0; i < 11; i++) {
            a.lutROI.areaLut[i] = 5 * i;
            a.lutROI.ratioAreaLut[i] = 100 - 3 * i;
        }

        in.overExposureProtect[s] = StOverExposureProtectParam{s % 2, 0.125f, 0.875f};
        in.underExposureBypassHdrAelv[s] = -s - 1;
        for (int i = 0; i < 9; i++) {
            in.ccmBlendDesatMatrix[s].ccmBlendDesatMatrix[i] = i / 8.0f + s;
        }
        in.rgb2yToneParam[s] = Rgb2yToneParam{0.25f, 1.0f, 0.0f, s / 16.0f};

        StEyeRelightCfgParams& eye = in.eyeRelight[s];
        eye.eyeRelightEnable = s % 2;
        eye.eyeRelightNum = EyeCount(s);
        for (int n = 0; n < eye.eyeRelightNum; n++) {
            eye.lightLev[n] = static_cast<int32_t>(EyeEffective(s, n, 0));
            for (int k = 0; k < 18; k++) {
                // The 19 numbers of an entry are one light level and 18 parameters, hence the
                // shift by one: parameter 0 is position 1.
                eye.eyeRelightParam[n][k] = static_cast<float>(EyeEffective(s, n, k + 1));
            }
        }

        StSkinFusionCfgParams& skin = in.skinFusion[s];
        skin.skinFusionEnable = 1;
        skin.liteBypass[0] = 1;
        skin.liteBypass[1] = 30 + s;
        skin.fusionDecay[0] = -2;
        skin.fusionDecay[1] = s;
        skin.skinFusionNum = 2;
        for (int n = 0; n < 2; n++) {
            skin.skinSatThres[n] = static_cast<int32_t>(SkinValue(s, n, 0));
            skin.skinSatTarget[n] = static_cast<float>(SkinValue(s, n, 1));
            skin.skinRatioLimit[n] = static_cast<float>(SkinValue(s, n, 2));
        }

        StVignettingCfgParams& v = in.vignetting[s];
        v.enable = s == 0;
        v.blendRatio = 0.5f;
        // Scene 1 replaces ten values, 1023 down to 1014, and leaves the rest at 1023. From scene
        // 2 on the loop does not run.
        for (int k = 0; k < VignettingGiven(s); k++) {
            v.param[k] = 1023 - k;
        }

        in.toneDim[s] = s % 2 + 1;
        in.useYuvNet2[s] = s % 3 == 1;
        in.useYProtSunset[s] = s % 2;
        in.macroBypassHdr[s] = 1;
        in.use3dLut[s] = s % 5 == 0;
        in.useNewPipe[s] = 1;
        in.net1UseBfCcm[s] = s % 2;
    }
}

/* ------------------------------------------------------------------------
 * Main file
 * ---------------------------------------------------------------------- */

namespace {

// Steps of 1, 1/8, 1/4 and 1/64 keep the sum exact in a float: net 1, scene 2, field 3, element 4
// is 1 + 0.25 + 0.75 + 0.0625 = 2.0625.
double ColorVector(int net, int scene, int field, int i) { return net + scene / 8.0 + field * 0.25 + i / 64.0; }
// Sizes and names run in parallel, and ExpectedMain lists its six member pointers in the same
// order. A size must not exceed the array it fills there.
constexpr int kColorVecSizes[6] = {16, 4, 12, 48, 48, 4};
const char* const kColorVecNames[6] = {"whiten_A", "whiten_B", "ccm", "shift", "slopes", "mix"};
const char* const kColorInts[7] = {"input_rgb_height",   "input_rgb_width",   "input_rgb_channel", "output_grid_height",
                                   "output_grid_width",  "output_grid_channel", "output_grid_depth"};
// The position k is part of the written value, 100 * l + k, so this order must match the pointer
// list ints in ExpectedMain; swapping two names on one side only would give wrong expected fields.
const char* const kLuminInts[12] = {"input_rgb_height",    "input_rgb_width",   "input_rgb_channel",
                                    "input_mask_channel",  "bypass_black_mask", "output_grid_height",
                                    "output_grid_width",   "output_grid_channel", "output_grid_depth",
                                    "normGuide",           "enAbleClipDR",      "thDR"};

}  // namespace

XmlDoc MainDoc(Form form)
{
    XmlDoc d;
    if (form == Form::kFull) {
        d.Set("TONELUMIN/isUseSoftGamma", "1");
        // The two ends are out of range to test the limits: ExpectedMain holds -5 as 0 and 2000 as
        // 1023. Between them the values are 3 * i, up to 765.
        d.Set("TONELUMIN/SoftGamma", List(Seq(257, [](int i) { return i == 0 ? -5.0 : (i == 256 ? 2000.0 : 3.0 * i); })));
        for (int l = 0; l < QX_TONE2_LUMIN_SLOT_NUM; l++) {
            const std::string b = std::string("TONELUMIN/") + kSlots[l] + "/";
            d.Set(b + "gamma", Num(0.25 + l / 64.0));
            for (int k = 0; k < 12; k++) {
                d.Set(b + kLuminInts[k], Num(100 * l + k));
            }
            d.Set(b + "modelName", std::string("net1_") + kSlots[l]);
            d.Set(b + "modelVersion", "v" + std::to_string(l));
            d.Set(b + "zeroModelName", std::string("zero_") + kSlots[l]);
            // Odd slots give only three numbers and even slots all seven, so both the short and
            // the complete list are covered.
            d.Set(b + "lockReAE", l % 2 == 1 ? "1 5 5" : "1 20 30 40 50 60000 700");
            d.Set(b + "fillSkinMask", List({1.0, 2.0, 50.0 + l}));
        }
    }
    for (int n = 0; n < QX_TONE2_COLOR_NET_NUM; n++) {
        for (int c = 0; c < ColorScenesOf(n); c++) {
            const std::string b = std::string("TONECOLOR/") + kNets[n] + "/" + kColorScenes[c] + "/";
            for (int f = 0; f < 6; f++) {
                // The six vectors are written in both forms; the sizes, names and versions of a
                // colour record only in the full one.
                d.Set(b + kColorVecNames[f], List(Seq(kColorVecSizes[f], [&](int i) { return ColorVector(n, c, f, i); })));
            }
            if (form == Form::kFull) {
                for (int k = 0; k < 7; k++) {
                    // k stays below 10 and 10 * c below 100, so no two integer fields of the
                    // colour records share a value, and a mixed-up field, scene or net shows at
                    // once.
                    d.Set(b + kColorInts[k], Num(1000 * n + 10 * c + k));
                }
                d.Set(b + "modelName", std::string("net2_") + kNets[n] + "_" + kColorScenes[c]);
                d.Set(b + "modelVersion", "c" + std::to_string(n * 10 + c));
                d.Set(b + "zeroModelName", std::string("zero2_") + kNets[n]);
            }
        }
    }
    return d;
}

StTone2LuminInnerCfgParams DefaultLumin()
{
    // Starts from zero, so the integer fields not named below default to 0 and the text buffers
    // are zero behind their strings.
    StTone2LuminInnerCfgParams l = {};
    l.gamma = 0.5f;
    l.normGuide = 64;
    l.thDR = 10000;
    std::strcpy(l.modelDir, "/chip_prod/etc/camera/cnnmodel/MORVA_V2/");
    std::strcpy(l.modelVersion, "B071_2021_0720");
    std::strcpy(l.modelName, "model_tone_net1_Portrait");
    std::strcpy(l.zeroModelName, "model_tone_net1_Portrait");
    l.lockReAE = LockReAEParam{0, 0.01f, 0.01f, 0.01f, 0.01f, 20.0f, 0.2f};
    l.dialationParam = 100;
    return l;
}

// Fills the defaults and all colour records first, as both forms need them, and returns there for
// the minimal form. The full form then replaces the soft gamma curve and edits the lumin records
// in place.
void ExpectedMain(Form form, StTone2CfgParams& cfg)
{
    static const uint16_t kSoft[257] = {
        0,    11,   25,   38,   52,   66,   80,   94,   109,  123,  138,  153,  168,  183,  198,  212,  227,  242,
        256,  271,  285,  299,  313,  327,  340,  353,  366,  378,  390,  402,  413,  424,  435,  445,  455,  464,
        473,  482,  491,  499,  507,  515,  523,  530,  538,  545,  551,  558,  565,  571,  577,  583,  590,  595,
        601,  607,  613,  618,  624,  629,  634,  640,  645,  650,  655,  661,  665,  670,  675,  680,  685,  690,
        694,  698,  703,  708,  712,  716,  720,  724,  729,  733,  737,  740,  744,  748,  751,  755,  758,  761,
        765,  768,  771,  774,  778,  781,  784,  786,  789,  792,  795,  798,  800,  803,  806,  808,  811,  813,
        816,  818,  821,  823,  825,  828,  830,  832,  834,  837,  839,  841,  843,  845,  847,  849,  851,  853,
        855,  857,  859,  861,  863,  864,  866,  868,  870,  871,  873,  875,  876,  878,  879,  881,  883,  884,
        886,  888,  889,  891,  892,  894,  895,  897,  898,  900,  901,  902,  904,  905,  907,  908,  909,  911,
        912,  913,  914,  916,  917,  918,  919,  921,  922,  923,  925,  926,  927,  928,  930,  931,  932,  934,
        935,  937,  938,  939,  940,  942,  943,  944,  946,  947,  949,  950,  952,  953,  954,  955,  956,  958,
        959,  961,  962,  964,  965,  967,  968,  969,  970,  971,  973,  974,  975,  977,  978,  980,  981,  982,
        983,  985,  986,  987,  988,  990,  991,  992,  994,  995,  996,  997,  998,  1000, 1001, 1002, 1003, 1004,
        1005, 1006, 1007, 1008, 1009, 1010, 1012, 1013, 1013, 1014, 1015, 1016, 1017, 1017, 1018, 1019, 1019, 1020,
        1021, 1021, 1022, 1022, 1023,
    };
    cfg.useSoftGamma = 0;
    for (int i = 0; i < 257; i++) {
        cfg.softGamma[i] = kSoft[i];
    }
    for (int l = 0; l < QX_TONE2_LUMIN_SLOT_NUM; l++) {
        cfg.luminCfg[l] = DefaultLumin();
    }
    // The fore nets fill only two colour scenes; their other records are expected to stay all
    // zero.
    std::memset(cfg.colorCfg, 0, sizeof(cfg.colorCfg));
    for (int n = 0; n < QX_TONE2_COLOR_NET_NUM; n++) {
        for (int c = 0; c < ColorScenesOf(n); c++) {
            StTone2ColorInnerCfgParams& r = cfg.colorCfg[n][c];
            // Same order as kColorVecNames, so that index f means the same field here and in
            // MainDoc.
            float* vecs[6] = {r.whitenA, r.whitenB, r.ccm, r.shift, r.slopes, r.mix};
            for (int f = 0; f < 6; f++) {
                for (int i = 0; i < kColorVecSizes[f]; i++) {
                    vecs[f][i] = static_cast<float>(ColorVector(n, c, f, i));
                }
            }
            std::strcpy(r.modelDir, "/chip_prod/etc/camera/cnnmodel/MORVA_V2/");
            if (form == Form::kFull) {
                int32_t* ints[7] = {&r.inputRgbHeight,  &r.inputRgbWidth,     &r.inputRgbChannel, &r.outputGridHeight,
                                    &r.outputGridWidth, &r.outputGridChannel, &r.outputGridDepth};
                for (int k = 0; k < 7; k++) {
                    *ints[k] = 1000 * n + 10 * c + k;
                }
                std::snprintf(r.modelName, sizeof(r.modelName), "net2_%s_%s", kNets[n], kColorScenes[c]);
                std::snprintf(r.modelVersion, sizeof(r.modelVersion), "c%d", n * 10 + c);
                std::snprintf(r.zeroModelName, sizeof(r.zeroModelName), "zero2_%s", kNets[n]);
            } else {
                // With no names in the document the colour records take the same version and model
                // names as DefaultLumin, net1 name included. Their seven integers stay 0.
                std::strcpy(r.modelVersion, "B071_2021_0720");
                std::strcpy(r.modelName, "model_tone_net1_Portrait");
                std::strcpy(r.zeroModelName, "model_tone_net1_Portrait");
            }
        }
    }
    if (form == Form::kMinimal) {
        return;
    }
    cfg.useSoftGamma = 1;
    for (int i = 0; i < 257; i++) {
        cfg.softGamma[i] = static_cast<uint16_t>(i == 0 ? 0 : (i == 256 ? 1023 : 3 * i));
    }
    for (int l = 0; l < QX_TONE2_LUMIN_SLOT_NUM; l++) {
        StTone2LuminInnerCfgParams& r = cfg.luminCfg[l];
        r.gamma = 0.25f + l / 64.0f;
        int32_t* ints[12] = {&r.inputRgbHeight,    &r.inputRgbWidth,   &r.inputRgbChannel,  &r.inputMaskChannel,
                             &r.bypassBlackMask,   &r.outputGridHeight, &r.outputGridWidth, &r.outputGridChannel,
                             &r.outputGridDepth,   &r.normGuide,       &r.enAbleClipDR,     &r.thDR};
        for (int k = 0; k < 12; k++) {
            *ints[k] = 100 * l + k;
        }
        // snprintf writes no further than its terminator. Without the clearing, "v0" over the
        // default version would leave "1_2021_0720" behind it, which a comparison of whole buffers
        // would see.
        std::memset(r.modelName, 0, sizeof(r.modelName));
        std::memset(r.modelVersion, 0, sizeof(r.modelVersion));
        std::memset(r.zeroModelName, 0, sizeof(r.zeroModelName));
        std::snprintf(r.modelName, sizeof(r.modelName), "net1_%s", kSlots[l]);
        std::snprintf(r.modelVersion, sizeof(r.modelVersion), "v%d", l);
        std::snprintf(r.zeroModelName, sizeof(r.zeroModelName), "zero_%s", kSlots[l]);
        if (l % 2 == 1) {
            // The document counts in thousandths: 5 becomes 0.005. The four numbers that odd slots
            // leave out keep the defaults 0.01, 0.01, 20 and 0.2.
            r.lockReAE = LockReAEParam{1, 0.005f, 0.005f, 0.01f, 0.01f, 20.0f, 0.2f};
        } else {
            // All six thresholds are given here and divided by 1000, so 60000 becomes 60 and 700
            // becomes 0.7. The leading switch is not scaled.
            r.lockReAE = LockReAEParam{1, 0.02f, 0.03f, 0.04f, 0.05f, 60.0f, 0.7f};
        }
        // These three come from the single element fillSkinMask, in the order 1, 2, 50 + l.
        r.fillMouthLipMask = 1;
        r.fillEyeMask = 2;
        r.dialationParam = 50 + l;
    }
}

}  // namespace fixture
