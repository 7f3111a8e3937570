// Placeholder until the page is written: shows the disc's album.
const disc = await (await fetch("disc.json")).json();
document.getElementById("app").textContent = disc.album;
