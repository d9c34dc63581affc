#ifndef QUILEX_HOST_FACES_H
#define QUILEX_HOST_FACES_H
/* Faces of a shot and the mask planes a camera service makes from them.
 *
 * A face list is text, one item a line ('#' starts a comment):
 *
 *   face  LEFT TOP RIGHT BOTTOM    a face box (image pixels, right and bottom
 *                                  exclusive); the items below belong to the
 *                                  face above them
 *   eye   LEFT TOP RIGHT BOTTOM    an eye box (at most two per face)
 *   mouth LEFT TOP RIGHT BOTTOM    the mouth box (at most one per face)
 *
 * From the faces the host program builds what a face detector and a skin
 * segmentation would hand the library:
 * - per face a label map over the face box: 1 skin (the ellipse inside the
 *   face box), 4 and 5 the first and second eye, 10 the inner mouth, 11 the
 *   upper and 12 the lower lip (each part the ellipse inside its box), 0
 *   elsewhere;
 * - the skin mask at a quarter of the image size: 255 on the skin of every
 *   face, with the holes of eyes and mouth a segmentation leaves there (the
 *   library fills them); its second plane stays 0;
 * - the body mask at the same size: 255 on the face ellipse and on the
 *   shoulders and body below it (twice the face width, down to the bottom);
 * - the face rectangles of the exposure search. */
#include <cstdint>
#include <string>
#include <vector>

#include "quilex/engine/host_records.h"

struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

struct Face {
    Box box;
    std::vector<Box> eyes;
    bool hasMouth = false;
    Box mouth;
};

/* Adds the item of one line to `faces`; false (with the reason in `error`)
 * for a line that is not a face item. Blank and comment lines add nothing. */
bool ParseFaceLine(const std::string& line, std::vector<Face>& faces, std::string& error);

/* Reads a face list file; prints the reason of a failure. */
bool ReadFaceFile(const std::string& path, std::vector<Face>& faces);

/* Cuts every box to the image; faces left empty are dropped. */
void ClipFaces(std::vector<Face>& faces, int width, int height);

/* The mask record of a shot and the planes it points to. */
class ShotMasks {
public:
    /* Builds the planes of `faces` for a width x height image (both
     * multiples of 4). Without faces the skin mask is all 0 and invalid. */
    ShotMasks(const std::vector<Face>& faces, int width, int height);
    ShotMasks(const ShotMasks&) = delete;
    ShotMasks& operator=(const ShotMasks&) = delete;

    /* The record for the shot (points into this object). */
    StTone2MaskInfo* Info() { return &info_; }
    /* The skin mask plane as handed to the library (quarter size). */
    const std::vector<uint8_t>& Skin() const { return skin_; }
    int MaskWidth() const { return maskWidth_; }
    int MaskHeight() const { return maskHeight_; }
    /* The face rectangles for the exposure search (at most 10). */
    RoiParams Rois() const;

private:
    std::vector<Face> faces_;
    int maskWidth_;
    int maskHeight_;
    std::vector<std::vector<uint8_t>> labels_;
    std::vector<StTone2FaceInfo> faceInfo_;
    std::vector<uint8_t> skin_; /* two planes */
    std::vector<uint8_t> body_;
    StTone2MaskInfo info_{};
};

#endif
