/*
 * Reads face boxes from text, cuts them to the image and paints label maps and quarter-size masks
 * from them. One labelling rule, with eyes before mouth before skin, serves both the full-size
 * label maps and the skin mask, so the two agree. The steps depend on their order: parsing
 * attaches each eye or mouth to the latest face, clipping must follow before the masks are built,
 * and the finished record points into the mask object, which therefore has to outlive its users.
 */
#include "faces.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr uint8_t kLabelSkin = 1;
constexpr uint8_t kLabelEye[2] = {4, 5};
constexpr uint8_t kLabelMouth = 10;
constexpr uint8_t kLabelUpperLip = 11;
constexpr uint8_t kLabelLowerLip = 12;
constexpr int kMaxEyes = 2;
constexpr int kMaskScale = 4;

/* True when the pixel centre (x + 0.5, y + 0.5) lies in the ellipse inside
 * the box; `scale` shrinks the ellipse about the box centre. */
bool InEllipse(const Box& b, double x, double y, double scale = 1.0)
{
    // An empty box would give a zero or negative radius and so a division by zero or a false hit.
    if (b.Empty()) {
        return false;
    }
    const double rx = 0.5 * b.Width() * scale;
    const double ry = 0.5 * b.Height() * scale;
    // In a box from 0 to 4 both ways the radius is 2, and pixel 0 lies at (0.5 - 2) / 2 = -0.75.
    // The corner pixel sums to 1.125 and is outside.
    const double dx = (x + 0.5 - 0.5 * (b.left + b.right)) / rx;
    const double dy = (y + 0.5 - 0.5 * (b.top + b.bottom)) / ry;
    return dx * dx + dy * dy <= 1.0;
}

/* The label of image pixel (x, y) for one face. */
uint8_t LabelAt(const Face& f, int x, int y)
{
    // The first match wins, so eyes and mouth cut holes into the skin around them. The index into
    // `kLabelEye` is in range because `ParseFaceLine` refuses a third eye.
    for (size_t e = 0; e < f.eyes.size(); ++e) {
        if (InEllipse(f.eyes[e], x, y)) {
            return kLabelEye[e];
        }
    }
    if (f.hasMouth && InEllipse(f.mouth, x, y)) {
        // The inner mouth is the same ellipse at half its radii; the ring left around it is split
        // into the lips.
        if (InEllipse(f.mouth, x, y, 0.5)) {
            return kLabelMouth;
        }
        // Both sides are doubled to compare the pixel centre with the middle in whole numbers. For
        // a mouth from 10 to 20, row 14 gives 29 < 30 and is upper lip, row 15 gives 31 and is
        // lower.
        return 2 * y + 1 < f.mouth.top + f.mouth.bottom ? kLabelUpperLip : kLabelLowerLip;
    }
    return InEllipse(f.box, x, y) ? kLabelSkin : 0;
}

Box Clip(const Box& b, int width, int height)
{
    Box c;
    // A box wholly outside collapses onto the border: 700 to 800 in a width of 640 becomes 640 to
    // 640, which counts as empty.
    c.left = std::clamp(b.left, 0, width);
    c.right = std::clamp(b.right, 0, width);
    c.top = std::clamp(b.top, 0, height);
    c.bottom = std::clamp(b.bottom, 0, height);
    return c;
}

}  // namespace

bool ParseFaceLine(const std::string& line, std::vector<Face>& faces, std::string& error)
{
    // Without a '#' find returns npos, and substr then takes the whole line.
    const std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::string item;
    if (!(in >> item)) {
        return true;
    }
    Box b;
    std::string rest;
    // The read of `rest` must fail: a further word on the line is an error, not something to
    // ignore.
    if (!(in >> b.left >> b.top >> b.right >> b.bottom) || (in >> rest)) {
        error = "want \"" + item + " LEFT TOP RIGHT BOTTOM\"";
        return false;
    }
    if (b.Empty()) {
        error = "the box is empty (right must exceed left, bottom top)";
        return false;
    }
    if (item == "face") {
        Face f;
        f.box = b;
        faces.push_back(f);
        return true;
    }
    if (item != "eye" && item != "mouth") {
        error = "unknown item \"" + item + "\" (face, eye or mouth)";
        return false;
    }
    if (faces.empty()) {
        error = "an " + item + " before the first face";
        return false;
    }
    Face& f = faces.back();
    if (item == "eye") {
        if (static_cast<int>(f.eyes.size()) == kMaxEyes) {
            error = "a third eye";
            return false;
        }
        f.eyes.push_back(b);
    } else {
        if (f.hasMouth) {
            error = "a second mouth";
            return false;
        }
        f.hasMouth = true;
        f.mouth = b;
    }
    return true;
}

bool ReadFaceFile(const std::string& path, std::vector<Face>& faces)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "quilex-host: cannot open the face list %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string error;
        if (!ParseFaceLine(line, faces, error)) {
            std::fprintf(stderr, "quilex-host: %s:%d: %s\n", path.c_str(), number, error.c_str());
            // Faces from the earlier lines stay in `faces`, so the list is incomplete after a
            // failure.
            return false;
        }
    }
    return true;
}

void ClipFaces(std::vector<Face>& faces, int width, int height)
{
    std::vector<Face> kept;
    for (Face f : faces) {
        f.box = Clip(f.box, width, height);
        if (f.box.Empty()) {
            continue;
        }
        // An eye cut to nothing stays in the list, so the second eye keeps its own label;
        // `InEllipse` skips the empty box.
        for (Box& e : f.eyes) {
            e = Clip(e, width, height);
        }
        f.mouth = Clip(f.mouth, width, height);
        kept.push_back(f);
    }
    faces.swap(kept);
}

ShotMasks::ShotMasks(const std::vector<Face>& faces, int width, int height)
    : faces_(faces), maskWidth_(width / kMaskScale), maskHeight_(height / kMaskScale)
{
    const size_t plane = static_cast<size_t>(maskWidth_) * maskHeight_;
    skin_.assign(2 * plane, 0);
    body_.assign(plane, 0);
    for (const Face& f : faces_) {
        // The box must be non-empty and inside the image, as `ClipFaces` leaves it; a negative
        // width would turn into a huge size here.
        std::vector<uint8_t> labels(static_cast<size_t>(f.box.Width()) * f.box.Height());
        for (int y = 0; y < f.box.Height(); ++y) {
            for (int x = 0; x < f.box.Width(); ++x) {
                labels[static_cast<size_t>(y) * f.box.Width() + x] = LabelAt(f, f.box.left + x, f.box.top + y);
            }
        }
        labels_.push_back(std::move(labels));
        const int cx2 = f.box.left + f.box.right; /* twice the centre */
        for (int qy = 0; qy < maskHeight_; ++qy) {
            for (int qx = 0; qx < maskWidth_; ++qx) {
                // Each mask pixel samples one image pixel near the middle of its 4 x 4 block: qx =
                // 3 reads x = 14.
                const int x = kMaskScale * qx + kMaskScale / 2;
                const int y = kMaskScale * qy + kMaskScale / 2;
                const size_t at = static_cast<size_t>(qy) * maskWidth_ + qx;
                // Pixels are only ever set, so overlapping faces add up and the eye of one face
                // leaves the skin of another in place.
                if (LabelAt(f, x, y) == kLabelSkin) {
                    skin_[at] = 255;
                }
                const int reach = 2 * f.box.Width(); /* twice the face width, doubled like cx2 */
                // For a face from 100 to 200, cx2 is 300 and the reach 200, so x runs from 50 to
                // 249: 200 pixels centred on the face.
                const bool body = y >= f.box.bottom && 2 * x >= cx2 - reach && 2 * x < cx2 + reach;
                if (InEllipse(f.box, x, y) || body) {
                    body_[at] = 255;
                }
            }
        }
    }
    for (size_t i = 0; i < faces_.size(); ++i) {
        StTone2FaceInfo fi{};
        fi.left = faces_[i].box.left;
        fi.top = faces_[i].box.top;
        fi.right = faces_[i].box.right;
        fi.bottom = faces_[i].box.bottom;
        fi.labelRows = faces_[i].box.Height();
        fi.labelCols = faces_[i].box.Width();
        fi.labelMap = labels_[i].data();
        faceInfo_.push_back(fi);
    }
    info_.skinMask = skin_.data();
    info_.skinWidth = maskWidth_;
    info_.skinHeight = maskHeight_;
    // This address is taken after the last push_back, since growth of the vector would move its
    // elements.
    info_.faceInfo = faceInfo_.empty() ? nullptr : faceInfo_.data();
    info_.faceNum = static_cast<uint32_t>(faceInfo_.size());
    info_.skinMaskValid = faceInfo_.empty() ? 0 : 1;
    if (!faceInfo_.empty()) {
        info_.bodyMask = body_.data();
        info_.bodyWidth = maskWidth_;
        info_.bodyHeight = maskHeight_;
    }
}

RoiParams ShotMasks::Rois() const
{
    RoiParams r{};
    for (const Face& f : faces_) {
        // The record takes ten boxes; further faces are left out in list order, whatever their
        // size.
        if (r.count == 10) {
            break;
        }
        RoiBox& b = r.boxes[r.count++];
        b.left = f.box.left;
        b.top = f.box.top;
        b.right = f.box.right;
        b.bottom = f.box.bottom;
    }
    return r;
}
