// Date texts of the board: dateFormat(date, mask, utc) and, on every date,
// date.format(mask, utc). Masks are made of tokens (d, dd, ddd, dddd, m ...
// mmmm, yy, yyyy, h, hh, H, HH, M, MM, s, ss, l, L, t, tt, T, TT, Z, o, S)
// and quoted texts; everything else is copied as it stands.

var dateFormat = (function () {
    var token = /d{1,4}|m{1,4}|yy(?:yy)?|([HhMsTt])\1?|[LloSZ]|"[^"]*"|'[^']*'/g;

    function pad(value, length) {
        var text = String(value);
        while (text.length < length)
            text = "0" + text;
        return text;
    }

    function hasDigit(text) {
        return /\d/.test(text);
    }

    function ordinalSuffix(day) {
        if (day % 10 === 1 && day !== 11)
            return "st";
        if (day % 10 === 2 && day !== 12)
            return "nd";
        if (day % 10 === 3 && day !== 13)
            return "rd";
        return "th";
    }

    return function (date, mask, utc) {
        var self = dateFormat;

        // dateFormat("HH:MM") formats now with that mask.
        if (arguments.length === 1 && typeof date === "string" && !hasDigit(date)) {
            mask = date;
            date = undefined;
        }

        date = date ? new Date(date) : new Date();
        if (isNaN(date.getTime()))
            throw new SyntaxError("invalid date");

        if (Object.prototype.hasOwnProperty.call(self.masks, mask))
            mask = self.masks[mask];
        mask = String(mask || self.masks["default"]);
        if (mask.slice(0, 4) === "UTC:") {
            mask = mask.slice(4);
            utc = true;
        }

        var get = utc ? "getUTC" : "get";
        var d = date[get + "Date"]();
        var D = date[get + "Day"]();
        var m = date[get + "Month"]();
        var y = date[get + "FullYear"]();
        var H = date[get + "Hours"]();
        var M = date[get + "Minutes"]();
        var s = date[get + "Seconds"]();
        var L = date[get + "Milliseconds"]();
        var o = utc ? 0 : date.getTimezoneOffset();
        var names = self.i18n;

        var values = {
            d: d,
            dd: pad(d, 2),
            ddd: names.dayNames[D],
            dddd: names.dayNames[D + 7],
            m: m + 1,
            mm: pad(m + 1, 2),
            mmm: names.monthNames[m],
            mmmm: names.monthNames[m + 12],
            yy: String(y).slice(2),
            yyyy: y,
            h: H % 12 || 12,
            hh: pad(H % 12 || 12, 2),
            H: H,
            HH: pad(H, 2),
            M: M,
            MM: pad(M, 2),
            s: s,
            ss: pad(s, 2),
            l: pad(L, 3),
            L: pad(L > 99 ? Math.round(L / 10) : L, 2),
            t: H < 12 ? "a" : "p",
            tt: H < 12 ? "am" : "pm",
            T: H < 12 ? "A" : "P",
            TT: H < 12 ? "AM" : "PM",
            Z: "",
            o: (o > 0 ? "-" : "+") + pad(Math.floor(Math.abs(o) / 60) * 100 + Math.abs(o) % 60, 4),
            S: ordinalSuffix(d)
        };

        return mask.replace(token, function (found) {
            if (found in values)
                return values[found];
            return found.slice(1, found.length - 1);
        });
    };
}());

dateFormat.masks = {
    "default": "ddd mmm dd yyyy HH:MM:ss",
    shortDate: "m/d/yy",
    mediumDate: "mmm d, yyyy",
    longDate: "mmmm d, yyyy",
    fullDate: "dddd, mmmm d, yyyy",
    shortTime: "h:MM TT",
    mediumTime: "h:MM:ss TT",
    longTime: "h:MM:ss TT Z",
    isoDate: "yyyy-mm-dd",
    isoTime: "HH:MM:ss",
    isoDateTime: "yyyy-mm-dd'T'HH:MM:ss",
    isoUtcDateTime: "UTC:yyyy-mm-dd'T'HH:MM:ss'Z'"
};

dateFormat.i18n = {
    dayNames: [
        "воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота",
        "вс", "пн", "вт", "ср", "чт", "пт", "сб"
    ],
    monthNames: [
        "Январь", "Февраль", "Март", "Апрель", "Май", "Июнь",
        "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь",
        "января", "февраля", "марта", "апреля", "мая", "июня",
        "июля", "августа", "сентября", "октября", "ноября", "декабря"
    ]
};

Date.prototype.format = function (mask, utc) {
    return dateFormat(this, mask, utc);
};
