.pragma library

// The board's waiting-time text for a wait of `diff` seconds. 36000 (ten
// hours) and more is the board's mark for a route without a forecast.
function formatTime(diff) {
    if (diff >= 36000)
        return "--";
    if (diff < 60)
        return "Прибывает";
    var hours = Math.floor(diff / 3600);
    var minutes = Math.floor(diff / 60) % 60;
    return (hours > 0 ? hours + " ч. " : "") + minutes + " мин.";
}
