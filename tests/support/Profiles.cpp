#include "support/Profiles.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmere::test {

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

struct CurveFreer {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

struct PipelineFreer {
  void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
using Pipeline = std::unique_ptr<cmsPipeline, PipelineFreer>;

struct MluFreer {
  void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Little CMS fixture: ") + what);
}

std::vector<std::uint8_t> Save(cmsHPROFILE profile) {
  Check(profile != nullptr, "no profile");
  cmsUInt32Number size = 0;
  Check(cmsSaveProfileToMem(profile, nullptr, &size), "cannot size profile");
  std::vector<std::uint8_t> bytes(size);
  Check(cmsSaveProfileToMem(profile, bytes.data(), &size), "cannot save profile");
  bytes.resize(size);
  return bytes;
}

void WriteText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  std::unique_ptr<cmsMLU, MluFreer> mlu(cmsMLUalloc(nullptr, 1));
  Check(mlu && cmsMLUsetASCII(mlu.get(), "en", "US", text), "cannot make text");
  Check(cmsWriteTag(profile, tag, mlu.get()), "cannot write text tag");
}

void WriteXyz(cmsHPROFILE profile, cmsTagSignature tag, cmsCIEXYZ xyz) {
  Check(cmsWriteTag(profile, tag, &xyz), "cannot write XYZ tag");
}

// One curve written for red and shared by green and blue, as compact profiles do.
void WriteSharedTrc(cmsHPROFILE profile, const cmsToneCurve* curve) {
  Check(cmsWriteTag(profile, cmsSigRedTRCTag, curve), "cannot write curve");
  Check(cmsLinkTag(profile, cmsSigGreenTRCTag, cmsSigRedTRCTag), "cannot link curve");
  Check(cmsLinkTag(profile, cmsSigBlueTRCTag, cmsSigRedTRCTag), "cannot link curve");
}

ProfileHandle Placeholder(double version, cmsProfileClassSignature kind, cmsColorSpaceSignature space,
                          cmsColorSpaceSignature pcs) {
  ProfileHandle profile(cmsCreateProfilePlaceholder(nullptr));
  Check(profile != nullptr, "no placeholder");
  cmsSetProfileVersion(profile.get(), version);
  cmsSetDeviceClass(profile.get(), kind);
  cmsSetColorSpace(profile.get(), space);
  cmsSetPCS(profile.get(), pcs);
  cmsSetHeaderRenderingIntent(profile.get(), INTENT_PERCEPTUAL);
  return profile;
}

Curve SrgbCurve() {
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

std::vector<std::uint8_t> MatrixShaper(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                                       const Curve& curve, const char* description) {
  Check(curve != nullptr, "no curve");
  cmsToneCurve* const curves[3] = {curve.get(), curve.get(), curve.get()};
  ProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
  Check(profile != nullptr, "cannot make RGB profile");
  WriteText(profile.get(), cmsSigProfileDescriptionTag, description);
  return Save(profile.get());
}

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};

int SampleThroughTransform(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
  cmsDoTransform(transform, in, out, 1);
  return TRUE;
}

// A crude press: darker with more ink, neutral throughout. Lab in the v2 16-bit encoding.
int SampleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  const double lightness = (1 - k) * (1 - 0.8 * (c + m + y) / 3);
  out[0] = static_cast<cmsUInt16Number>(std::lround(lightness * 0xFF00));
  out[1] = out[2] = 0x8000;
  return TRUE;
}

}  // namespace

std::vector<std::uint8_t> AdobeRgbProfile() {
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  return MatrixShaper(kD65, primaries, Curve(cmsBuildGamma(nullptr, 563.0 / 256.0)), "Adobe RGB (1998)");
}

std::vector<std::uint8_t> SrgbProfile() {
  ProfileHandle profile(cmsCreate_sRGBProfile());
  return Save(profile.get());
}

std::vector<std::uint8_t> HpStyleSrgbProfile() {
  ProfileHandle profile = Placeholder(2.1, cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData);
  cmsHPROFILE p = profile.get();
  WriteText(p, cmsSigCopyrightTag, "Copyright (c) 1998 Hewlett-Packard Company");
  WriteText(p, cmsSigProfileDescriptionTag, "sRGB IEC61966-2.1");
  WriteText(p, cmsSigDeviceMfgDescTag, "IEC http://www.iec.ch");
  WriteText(p, cmsSigDeviceModelDescTag, "IEC 61966-2.1 Default RGB colour space - sRGB");
  // v2 display profiles record the display's own white here and leave adaptation implied.
  WriteXyz(p, cmsSigMediaWhitePointTag, {0.9505, 1.0, 1.0891});
  WriteXyz(p, cmsSigMediaBlackPointTag, {0, 0, 0});
  WriteXyz(p, cmsSigRedColorantTag, {0.4360657, 0.2224884, 0.0139160});
  WriteXyz(p, cmsSigGreenColorantTag, {0.3851471, 0.7168732, 0.0970764});
  WriteXyz(p, cmsSigBlueColorantTag, {0.1430664, 0.0606079, 0.7140961});
  cmsTechnologySignature technology = cmsSigCRTDisplay;
  Check(cmsWriteTag(p, cmsSigTechnologyTag, &technology), "cannot write technology");
  std::vector<cmsUInt16Number> table(1024);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double v = static_cast<double>(i) / (table.size() - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
  }
  const Curve curve(cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data()));
  Check(curve != nullptr, "no curve");
  WriteSharedTrc(p, curve.get());
  return Save(p);
}

std::vector<std::uint8_t> CompactV4SrgbProfile() {
  ProfileHandle profile = Placeholder(4.3, cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData);
  cmsHPROFILE p = profile.get();
  WriteText(p, cmsSigProfileDescriptionTag, "sRGB");
  WriteText(p, cmsSigCopyrightTag, "CC0");
  WriteXyz(p, cmsSigMediaWhitePointTag, *cmsD50_XYZ());
  // Bradford, D65 to D50.
  cmsFloat64Number chad[9] = {1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844,
                              -0.0170491, -0.0092345, 0.0150436, 0.7521316};
  Check(cmsWriteTag(p, cmsSigChromaticAdaptationTag, chad), "cannot write chad");
  WriteXyz(p, cmsSigRedColorantTag, {0.4360747, 0.2225045, 0.0139322});
  WriteXyz(p, cmsSigGreenColorantTag, {0.3850649, 0.7168786, 0.0971045});
  WriteXyz(p, cmsSigBlueColorantTag, {0.1430804, 0.0606169, 0.7141733});
  const Curve curve = SrgbCurve();
  Check(curve != nullptr, "no curve");
  WriteSharedTrc(p, curve.get());
  return Save(p);
}

std::vector<std::uint8_t> TableSrgbProfile() {
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  ProfileHandle lab(cmsCreateLab4Profile(nullptr));
  TransformHandle toLab(cmsCreateTransform(srgb.get(), TYPE_RGB_16, lab.get(), TYPE_LabV2_16,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
  Check(toLab != nullptr, "no sRGB to Lab transform");
  Pipeline lut(cmsPipelineAlloc(nullptr, 3, 3));
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
  Check(lut && table && cmsPipelineInsertStage(lut.get(), cmsAT_BEGIN, table), "no table");
  Check(cmsStageSampleCLut16bit(table, SampleThroughTransform, toLab.get(), 0), "cannot sample table");

  ProfileHandle profile = Placeholder(2.1, cmsSigDisplayClass, cmsSigRgbData, cmsSigLabData);
  WriteText(profile.get(), cmsSigProfileDescriptionTag, "sRGB (table)");
  WriteXyz(profile.get(), cmsSigMediaWhitePointTag, *cmsD50_XYZ());
  Check(cmsWriteTag(profile.get(), cmsSigAToB0Tag, lut.get()), "cannot write A2B0");
  return Save(profile.get());
}

std::vector<std::uint8_t> Gamma22Rec709Profile() {
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  return MatrixShaper(kD65, primaries, Curve(cmsBuildGamma(nullptr, 2.2)), "Rec. 709 gamma 2.2");
}

std::vector<std::uint8_t> DisplayP3Profile() {
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  return MatrixShaper(kD65, primaries, SrgbCurve(), "Display P3");
}

std::vector<std::uint8_t> ProPhotoProfile() {
  const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  return MatrixShaper(*cmsD50_xyY(), primaries, Curve(cmsBuildGamma(nullptr, 1.8)), "ProPhoto RGB");
}

std::vector<std::uint8_t> GrayProfile() {
  const Curve curve(cmsBuildGamma(nullptr, 2.2));
  ProfileHandle profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
  return Save(profile.get());
}

std::vector<std::uint8_t> LabProfile() {
  ProfileHandle profile(cmsCreateLab4Profile(nullptr));
  return Save(profile.get());
}

std::vector<std::uint8_t> CmykPrinterProfile() {
  Pipeline lut(cmsPipelineAlloc(nullptr, 4, 3));
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
  Check(lut && table && cmsPipelineInsertStage(lut.get(), cmsAT_BEGIN, table), "no table");
  Check(cmsStageSampleCLut16bit(table, SampleCmyk, nullptr, 0), "cannot sample table");
  ProfileHandle profile = Placeholder(2.1, cmsSigOutputClass, cmsSigCmykData, cmsSigLabData);
  WriteText(profile.get(), cmsSigProfileDescriptionTag, "Crude press");
  WriteXyz(profile.get(), cmsSigMediaWhitePointTag, *cmsD50_XYZ());
  Check(cmsWriteTag(profile.get(), cmsSigAToB0Tag, lut.get()), "cannot write A2B0");
  return Save(profile.get());
}

std::vector<std::uint8_t> RgbDeviceLinkProfile() {
  const Curve curve(cmsBuildGamma(nullptr, 1.5));
  cmsToneCurve* const curves[3] = {curve.get(), curve.get(), curve.get()};
  ProfileHandle profile(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves));
  return Save(profile.get());
}

std::vector<std::uint8_t> WithDamagedTag(std::vector<std::uint8_t> profile, std::uint32_t signature) {
  const auto read32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(profile[at]) << 24 | static_cast<std::uint32_t>(profile[at + 1]) << 16 |
           static_cast<std::uint32_t>(profile[at + 2]) << 8 | profile[at + 3];
  };
  if (profile.size() < 132) return profile;
  const std::uint32_t count = read32(128);
  for (std::uint32_t i = 0; i < count && 132 + 12 * (i + 1) <= profile.size(); ++i) {
    const std::size_t entry = 132 + 12 * static_cast<std::size_t>(i);
    const std::uint32_t offset = read32(entry + 4);
    if (read32(entry) == signature && offset + 4 <= profile.size()) {
      for (int b = 0; b < 4; ++b) profile[offset + b] = 'X';
    }
  }
  return profile;
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> profile, std::size_t keep) {
  if (keep < profile.size()) profile.resize(keep);
  return profile;
}

std::vector<std::uint8_t> GarbageBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = 0x2545F491u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

}  // namespace quillmere::test
