/*
 * Lays out the way from the XML files to StTone2CfgParams. QuilexGetXmlConfig first has
 * GetXmlPart4 read the main file, then GetTone2InnerConfig read the two inner files, which share
 * one node name and one target type. Where a setting varies by scene, a Get function takes the
 * whole inner configuration and its RunGet partner takes the record of a single scene. Nothing
 * here depends on a shot: Tone2ParamSetup chooses between bayer and quadra values later.
 */
#ifndef QUILEX_ENGINE_TONE_XML_H
#define QUILEX_ENGINE_TONE_XML_H
/* Readers of the three tone XML files into StTone2CfgParams, and the driver
 * that loads them. Every function returns 0 or a negative status. */
#include <string>

#include "quilex/engine/tone_cfg.h"

/* A forward declaration is enough because the class appears here only behind pointers, so users of
   this header need not include its definition. */
class XmlConfig;

/* The fixed model directory of every network-1 and colour-net record. */
#define QX_TONE2_MODEL_DIR "/chip_prod/etc/camera/cnnmodel/MORVA_V2/"
/* A bare file name that is appended to dir as it stands: "cfg/" gives "cfg/morva_tone2.xml", while
   "cfg" would give "cfgmorva_tone2.xml". */
#define QX_TONE2_MAIN_XML "morva_tone2.xml"
#define QX_TONE2_INNER_BAYER_XML "morva_tone2_inner_bayer.xml"
/* Holds the values for process modes 2 and 3; the other modes use the bayer file. */
#define QX_TONE2_INNER_QUADRA_XML "morva_tone2_inner_quadra.xml"

/* Built-in tables. */
extern const uint16_t kTone2DefaultSoftGamma[QX_TONE2_SOFT_GAMMA_NUM];
/* The word extern matters for both tables: a const object at namespace scope is otherwise private
   to its source file in C++, so the defining file must see these declarations. */
extern const LutROI kTone2DefaultLutROI;

/* Main file (morva_tone2.xml). */
int GetTone2Config(XmlConfig* config, StTone2CfgParams* cfg);
/* Returns no status, so a caller cannot learn from the call itself whether the file supplied the
   table. */
void GetTone2SoftGamma(XmlConfig* config, StTone2CfgParams* cfg);
int Tone2GetLuminNetConfigFromXml(XmlConfig* config, StTone2CfgParams* cfg);
int Tone2GetDetailLuminConfigFromXml(XmlConfig* config, StTone2LuminInnerCfgParams* lumin, const char* slot);
/* Takes a single colour record and a node name instead of the whole configuration, so the caller
   decides which network's record is filled. */
int Tone2GetColorNetConfigFromXml(XmlConfig* config, StTone2ColorInnerCfgParams* color, const std::string& node);
int Tone2GetDetailColorConfigFromXml(XmlConfig* config, StTone2ColorInnerCfgParams* color, const std::string& node,
                                     const char* scene);

/* Inner files (node "Tone"). */
int GetTone2DetailConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
/* Read for an inner configuration as a whole, without a scene. Only the bayer values go on to
   StTone2Param.commonCfg. */
int GetTone2CommonCfgParams(XmlConfig* config, StTone2CommonCfgParams& common, const std::string& node);
int GetExifCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
/* Fills the record that is later copied in one piece over the check block of StTone2Param, so the
   field order of StExifCfgParams matters beyond this reader. */
int RunGetExifCfgParams(XmlConfig* config, StExifCfgParams& exif, const std::string& node, const char* scene);
int GetLiteByPassCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetLiteByPassCfgParams(XmlConfig* config, StLiteByPassToneParam& lite, const std::string& node,
                              const char* scene);
int GetSlightDrcCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
/* Fills one scene's record, the type from which RunTone2GetSlightDrcParams later picks or
   interpolates. */
int RunGetSlightDrcCfgParams(XmlConfig* config, StSlightDrcCfgParams& drc, const std::string& node, const char* scene);
int GetAutoCompParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetAutoCompParams(XmlConfig* config, StAutoCompCfgParams& comp, const std::string& node, const char* scene);
int GetOverExpoProtectConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetOverExpoProtectConfig(XmlConfig* config, StOverExposureProtectParam& oep, const std::string& node,
                                const char* scene);
int GetBypassHdrAelvConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
/* The setting is one number per scene, so the target is a plain integer reference and not a
   record. */
int RunGetBypassHdrAelvConfig(XmlConfig* config, int32_t& aelv, const std::string& node, const char* scene);
int GetCcmBlendMatrixConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetCcmBlendMatrixConfig(XmlConfig* config, StCcmBlendMatrix& matrix, const std::string& node,
                               const char* scene);
int GetRgb2yuvToneConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetRgb2yuvToneConfig(XmlConfig* config, Rgb2yToneParam& rgb2y, const std::string& node, const char* scene);
int GetEyeRelightCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetEyeRelightCfgParams(XmlConfig* config, StEyeRelightCfgParams& eye, const std::string& node,
                              const char* scene);
int GetSkinFusionCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int RunGetSkinFusionCfgParams(XmlConfig* config, StSkinFusionCfgParams& skin, const std::string& node,
                              const char* scene);
int GetVignettingCfgParams(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
/* The record filled here has the layout of the first three fields of StVignettingParam, 1032
   bytes, and Tone2CopyVignettingCfg copies it over them. */
int RunGetVignettingCfgParams(XmlConfig* config, StVignettingCfgParams& vig, const std::string& node,
                              const char* scene);
int GetToneDimConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
/* Like GetToneDimConfig and the readers below up to GetNet1UseBfCcmConfig, it has no RunGet
   partner. */
int GetUseYuvNet2Config(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int GetUseYProtSunsetConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int GetMacroBypassHdrConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int GetUseNewPipeConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int GetUse3dLutConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);
int GetNet1UseBfCcmConfig(XmlConfig* config, StTone2InnerCfgParams& inner, const std::string& node);

/* Face-ROI tables of one scene (use_auto_compensation/faceAE_lut). */
int RunGetLutROIParams(XmlConfig* config, LutROI& lut, const std::string& node, const std::string& scene);

/* Loads dir + the three file names into cfg (dir ends in "/"). */
int QuilexGetXmlConfig(const char* dir, StTone2CfgParams* cfg);
/* Its two steps: the main file, then the bayer and the quadra inner files. */
int GetXmlPart4(XmlConfig* config, StTone2CfgParams* cfg);
/* Takes the directory and not an opened XmlConfig, because it has two files to load, one for each
   inner slot. */
int GetTone2InnerConfig(const char* dir, StTone2CfgParams* cfg);

#endif
