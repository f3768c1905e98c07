// The host names and words the ad test is built on, all in one place: the
// built-in ad keyword list (the value a new installation stores as the global
// ad list, and what the list falls back to when the setting is absent), the
// host of the program's own Web server, whose placeholder pictures are never
// judged, and the image host of the portal whose ads live under fixed paths.
#pragma once

#include <cstddef>

namespace qv::filter {

// The maker's Web server. Requests for it are answered by the command
// interface (placeholder pictures under "/AD="), so they never reach it.
inline constexpr char kVendorHost[] = "www.quorvanta.com";

// The host of the message-board users' profile pages: a profile address is
// "http://", this host, "/", the user name and "/".
inline constexpr char kProfileHost[] = "profiles.yahoo.com";

// The portal's image host: an image there is judged by its folder alone.
inline constexpr char kYahooImageHost[] = "yimg.com";

// 96 words separated by single spaces: path and query fragments that ad
// servers of every kind use, and 30 fragments of the host names of ad
// servers and networks (a firm's name with its domain ending, or an "ads."
// or "ad." host prefix with the firm's name).
inline constexpr char kDefaultAdList[] =
    "/MemberBanners/ /plainads/ ad.doubleclick.net ads.linksynergy.com "
    "ads.flycast.com ads.adforce.net ad.linkexchange.com "
    "ads.valueclick.com adgraphic ads.imgis.com adimages /image.ng /ad/ "
    "/ads/ /ad-images/ /banner /adfiles/ /sponsor/ /ad. /ad. /ad? /ad_ "
    "/ad= /adbanner/ /adds/ /adjump /adlink /adlog /adoptimizer /ads. "
    "/ads0 /adstream.cgi/ /adv/ /advert/ /advert /banner_ads /cgiadman "
    "/click.ng /gtplacer /iidest= /place-ads/ /rotateads/ /smartbanner/ "
    "/sponsor sponsor/ /staticads/ .ads? ads.burstmedia.com "
    "ads.focalink.com advertis _promo_ _direct_ ads2. ads.admaximize.com "
    "ads.bfast.com advert \"ads/ &ad= &ad_ -ads/ .ad? =ads/ ?ad= ?adlink "
    "?advert _ad. _ads. ad-cgi/redirect.cgi ads.adbureau.net adclick "
    "adgifs adredir adserve ads.msn.com ads.yieldmanager ads.247media.com "
    "ads.mediaplex.com ad.engage.com ads.lycos.com ad.infoseek.com "
    "ads.excite.com ads.realmedia.com ads.adknowledge.com ads.nrsite.com "
    "ad.targetnet.com smartage.com hitbox.com adsmart.net ads.web.aol.com "
    "adflight.com adcenter. adservant. clickthru? wp-adv _sponsor "
    "ads.x10.com";
static_assert(sizeof kDefaultAdList - 1 == 1043, "the built-in list is 1043 characters long");

}  // namespace qv::filter
